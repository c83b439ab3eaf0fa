// Arbitrary bytes through vesk-render's input stage, as a file handed to it
// from anywhere: format detection, the framework's reader, the header checks,
// and a render of whatever the file holds into memory. Run by libFuzzer under
// AddressSanitizer and UndefinedBehaviorSanitizer (scripts/fuzz.sh).

#include "FileNames.h"
#include "Renderer.h"

#include <cstddef>
#include <cstdint>

namespace
{
// The bytes go through a real file, since that is what vesk-render reads (and
// maps, for WAV and AIFF, to count their frames); in shared memory where there is some.
juce::File inputFile()
{
    const juce::File sharedMemory ("/dev/shm");
    const auto folder =
        sharedMemory.isDirectory() ? sharedMemory : juce::File::getSpecialLocation (juce::File::tempDirectory);
    return folder.getChildFile ("vesk-render-fuzz-" + juce::String (juce::Time::currentTimeMillis()) + ".in");
}

// Enough to reach every reader's steady state, few enough for many inputs a second.
constexpr juce::int64 kMostFramesRendered = 1 << 15;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const auto file = inputFile();
    file.deleteFile();
    file.create();
    file.appendData (data, size);

    RenderOptions options;
    options.input = file;
    options.tailSeconds = 0.05;
    options.blockSize = 4096;

    RenderInput input;
    if (openInputFile (file, describe (file), input).failed())
        return 0;

    juce::int64 frames = 0;
    const auto intoMemory = [&frames] (const juce::AudioBuffer<float>&, int numSamples)
    {
        frames += numSamples;
        return frames < kMostFramesRendered ? juce::Result::ok() : juce::Result::fail ("enough");
    };

    RenderReport report;
    processInput (
        options, input, intoMemory, [] (const RenderProgress&) {}, report);
    return 0;
}
