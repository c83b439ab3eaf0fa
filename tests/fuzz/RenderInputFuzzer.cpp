// Arbitrary bytes through vesk-render's input stage, as a file handed to it
// from anywhere: opened by its content through libsndfile with its header
// checked, then read as a render reads it, chunk by chunk to the end of its
// audio and into the tail. Run by libFuzzer under AddressSanitizer and
// UndefinedBehaviorSanitizer (scripts/fuzz.sh).

#include "FileNames.h"
#include "RenderInput.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
// The bytes go through a real file, since that is what vesk-render opens; in
// shared memory where there is some.
juce::File inputFile()
{
    const juce::File sharedMemory ("/dev/shm");
    const auto folder =
        sharedMemory.isDirectory() ? sharedMemory : juce::File::getSpecialLocation (juce::File::tempDirectory);
    return folder.getChildFile ("vesk-render-fuzz-" + juce::String (juce::Time::currentTimeMillis()) + ".in");
}

// The renderer's chunk (kChunkFrames in Renderer.cpp), so that the decoder is
// asked for as many frames at a time as in a render.
constexpr int kChunkFrames = 32768;

// Long enough that the chunk where the audio ends and the tail starts is read,
// short enough not to spend the input's time on silence.
constexpr double kTailSeconds = 0.05;

// What the renderer takes from every chunk, which a fault in the reader would
// break without touching memory it does not own.
void checkChunk (const Chunk& chunk, juce::int64 expectedStart)
{
    const auto fail = [] (const char* what)
    {
        std::fprintf (stderr, "vesk_render_fuzzer: %s\n", what);
        std::abort();
    };

    if (chunk.start != expectedStart)
        fail ("a chunk does not start where the one before it ended");

    if (chunk.numSamples <= 0 || chunk.numSamples > chunk.audio.getNumSamples())
        fail ("a chunk's length is outside its audio");

    if (chunk.start + chunk.numSamples > chunk.totalFrames)
        fail ("a chunk runs past the render's length");

    for (int channel = 0; channel < chunk.audio.getNumChannels(); ++channel)
        for (int i = 0; i < chunk.numSamples; ++i)
            if (! std::isfinite (chunk.audio.getSample (channel, i)))
                fail ("a chunk holds a sample that is not a finite number");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const auto file = inputFile();
    file.deleteFile();
    file.create();
    file.appendData (data, size);

    RenderInput input;
    if (openInputFile (file, describe (file), input).failed())
        return 0;

    InputReader reader (input, juce::roundToInt (kTailSeconds * input.sampleRate));
    Chunk chunk;
    chunk.audio.setSize (input.numChannels, kChunkFrames);

    for (juce::int64 position = 0; reader.readNext (chunk); position += chunk.numSamples)
        checkChunk (chunk, position);

    return 0;
}
