#include "Renderer.h"

#include "RenderOutput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <future>

namespace
{
void applySettings (const RenderOptions& options, VeskProcessor& processor)
{
    for (size_t v = 0; v < (size_t) VeskProcessor::kNumVoices; ++v)
    {
        if (options.repeats.has_value())
            processor.repeats[v].store ((*options.repeats)[v], std::memory_order_relaxed);

        if (options.decay.has_value())
            processor.decay[v].store ((*options.decay)[v], std::memory_order_relaxed);

        if (options.pitch.has_value())
            processor.pitch[v].store ((*options.pitch)[v], std::memory_order_relaxed);
    }

    if (options.mix.has_value())
        processor.mix.store (*options.mix, std::memory_order_relaxed);
}

// Audio moves through a render in chunks of whole processing blocks, about
// this many frames, so that files are read and written in large pieces while
// the processor still sees the options' block size.
constexpr int kChunkFrames = 32768;

int framesPerChunk (int blockSize) { return blockSize * juce::jmax (1, kChunkFrames / blockSize); }

// Fills the chunk from the input, as far as the input reaches: the rest of it
// is the tail's silence.
void readChunk (RenderInput& input, juce::AudioBuffer<float>& chunk, juce::int64 done, juce::int64 inputFrames,
                int numSamples)
{
    const auto fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, inputFrames - done);

    if (fromInput > 0)
        input.source->getNextAudioBlock (juce::AudioSourceChannelInfo (&chunk, 0, fromInput));

    if (fromInput < numSamples)
        chunk.clear (fromInput, numSamples - fromInput);
}
} // namespace

juce::Result processInput (const RenderOptions& options, RenderInput& input, const ChunkSink& sink,
                           const std::function<void (const RenderProgress&)>& onProgress, RenderReport& report)
{
    const auto processedChannels = juce::jmin (input.numChannels, 2);

    VeskProcessor processor;
    applySettings (options, processor);
    processor.setNonRealtime (true);
    processor.setPlayConfigDetails (processedChannels, processedChannels, input.sampleRate, options.blockSize);
    processor.prepareToPlay (input.sampleRate, options.blockSize);

    const auto tailFrames = (juce::int64) juce::roundToInt (options.tailSeconds * input.sampleRate);
    auto inputFrames = input.source->getTotalLength();
    auto totalFrames = inputFrames + tailFrames;

    // Three chunks in flight: while one is processed here, the one before it is
    // written and the one after it read, each on a thread of its own. Where no
    // thread can be started (a process short of memory), the read or write runs
    // here instead, when it is collected.
    const auto chunkSize = framesPerChunk (options.blockSize);
    std::array<juce::AudioBuffer<float>, 3> chunks;
    for (auto& chunk : chunks)
        chunk.setSize (input.numChannels, chunkSize);

    const auto startReading = [&input, &chunks, &inputFrames] (size_t c, juce::int64 from, int numSamples)
    {
        return std::async (std::launch::async | std::launch::deferred,
                           [&input, &chunk = chunks[c % chunks.size()], from, numSamples, inputFrames]
                           { readChunk (input, chunk, from, inputFrames, numSamples); });
    };

    std::future<void> read = startReading (0, 0, (int) juce::jmin ((juce::int64) chunkSize, totalFrames));
    std::future<juce::Result> written;
    juce::MidiBuffer midi;
    auto result = juce::Result::ok();
    juce::int64 done = 0;

    for (size_t c = 0; done < totalFrames && result.wasOk(); ++c)
    {
        auto& chunk = chunks[c % chunks.size()];
        auto numSamples = (int) juce::jmin ((juce::int64) chunkSize, totalFrames - done);
        read.get();

        // A damaged file's decoder finds where its data really ends only on
        // reaching it; what it delivered past that point was silence.
        if (const auto frames = input.source->getTotalLength(); frames < inputFrames)
        {
            inputFrames = frames;
            totalFrames = juce::jmax (done, inputFrames + tailFrames);
            numSamples = (int) juce::jmin ((juce::int64) numSamples, totalFrames - done);
        }

        if (const auto next = done + numSamples; next < totalFrames)
            read = startReading (c + 1, next, (int) juce::jmin ((juce::int64) chunkSize, totalFrames - next));

        // Block by block, as a host renders offline: the processor sees the first
        // two channels (one, for mono input) and the others pass through unchanged.
        for (int start = 0; start < numSamples; start += options.blockSize)
        {
            const auto blockLength = juce::jmin (options.blockSize, numSamples - start);
            juce::AudioBuffer<float> block (chunk.getArrayOfWritePointers(), processedChannels, start, blockLength);
            processor.processBlock (block, midi);
            onProgress ({ done + start + blockLength, totalFrames, input.sampleRate });
        }

        if (written.valid())
            result = written.get();

        if (result.wasOk())
        {
            written = std::async (std::launch::async | std::launch::deferred,
                                  [&sink, &chunk, numSamples] { return sink (chunk, numSamples); });
            done += numSamples;
        }
    }

    // A read started ahead is finished before the input goes away.
    if (read.valid())
        read.wait();

    if (written.valid())
    {
        const auto last = written.get();
        result = result.wasOk() ? last : result;
    }

    processor.releaseResources();
    report.frames = done;
    report.sampleRate = input.sampleRate;
    report.numChannels = input.numChannels;
    report.claimedInputFrames = input.claimedFrames;
    report.inputFrames = inputFrames;
    return result;
}

juce::Result render (const RenderOptions& options, RenderReport& report,
                     const std::function<void (const RenderProgress&)>& onProgress)
{
    RenderInput input;

    if (options.demo)
        input = makeDemoInput();
    else if (auto opened = openInputFile (options.input, input); opened.failed())
        return opened;

    if (auto checked = checkOutputPath (options); checked.failed())
        return checked;

    const auto startTime = juce::Time::getMillisecondCounterHiRes();
    OutputFile output (options.output, options.outputFormat);

    if (auto opened = output.open (input.sampleRate, input.numChannels, options.bitsPerSample); opened.failed())
        return opened;

    const auto writeChunk = [&output] (const juce::AudioBuffer<float>& chunk, int numSamples)
    { return output.write (chunk, numSamples); };

    if (auto processed = processInput (options, input, writeChunk, onProgress, report); processed.failed())
        return processed;

    if (auto finished = output.finish (report.frames, input.numChannels); finished.failed())
        return finished;

    report.output = options.output;
    report.formatName = output.getFormatName();
    report.bitsPerSample = options.bitsPerSample;
    report.secondsTaken = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;
    return juce::Result::ok();
}
