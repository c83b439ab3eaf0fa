#include "Renderer.h"

#include "Copy.h"
#include "FileNames.h"
#include "Pipeline.h"
#include "RenderOutput.h"

#include <cerrno>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace
{
// Audio moves through a render in chunks of whole processing blocks, about
// this many frames, so that files are read and written in large pieces while
// the processor still sees the job's block size.
constexpr int kChunkFrames = 32768;

int framesPerChunk (int blockSize) { return blockSize * juce::jmax (1, kChunkFrames / blockSize); }

juce::int64 countTailFrames (const RenderJob& job, double sampleRate)
{
    return juce::roundToInt (job.tailSeconds * sampleRate);
}

// Set up as a host sets a plug-in up to render offline. The processor sees the
// first two channels (one, for mono input) and the others pass through unchanged.
void prepareToRender (VeskProcessor& processor, const RenderJob& job, const RenderInput& input)
{
    const auto processedChannels = juce::jmin (input.numChannels, 2);
    processor.applySettings (job.settings);
    processor.setNonRealtime (true);
    processor.setPlayConfigDetails (processedChannels, processedChannels, input.sampleRate, job.blockSize);
    processor.prepareToPlay (input.sampleRate, job.blockSize);
}

// The voices each processing stage runs, in order, for a number of stages
// from 1 to one per voice: shares as even as they can be, the later stages
// taking the larger ones.
std::vector<EchoKernel::VoiceRange> shareVoices (int stages)
{
    constexpr auto numVoices = VeskProcessor::kNumVoices;
    stages = juce::jlimit (1, numVoices, stages);

    std::vector<EchoKernel::VoiceRange> shares;
    for (int s = 0; s < stages; ++s)
        shares.push_back ({ s * numVoices / stages, (s + 1) * numVoices / stages });
    return shares;
}

// The cores the process may run on: where it is held to fewer than the
// machine has (taskset, a container's CPU set), those.
int countUsableCores()
{
#if defined(__linux__)
    cpu_set_t cores;
    if (::sched_getaffinity (0, sizeof (cores), &cores) == 0)
        return CPU_COUNT (&cores);
#endif
    return (int) std::thread::hardware_concurrency();
}

// What --threads asked for, or else one processing stage per core the
// process may run on, up to one per voice: libsndfile's reading and writing
// take a small share of a core, so that on two cores three stages render in
// about three quarters of the time one takes, for a few percent more CPU.
int countProcessingStages (const RenderJob& job) { return job.threads > 0 ? job.threads : countUsableCores(); }

// Block by block, as a host renders offline, through the share's voices. The
// blocks are the same whichever voices a stage runs, so the voices see the
// stream cut as a host running the whole chain would cut it.
void processChunk (VeskProcessor& processor, Chunk& chunk, int blockSize, EchoKernel::VoiceRange voices,
                   const std::function<void (const RenderProgress&)>* onProgress)
{
    for (int start = 0; start < chunk.numSamples; start += blockSize)
    {
        const auto blockLength = juce::jmin (blockSize, chunk.numSamples - start);
        juce::AudioBuffer<float> block (chunk.audio.getArrayOfWritePointers(), processor.getTotalNumInputChannels(),
                                        start, blockLength);
        processor.processVoices (block, voices);

        if (onProgress != nullptr)
            (*onProgress) ({ chunk.start + start + blockLength, chunk.totalFrames, processor.getSampleRate() });
    }
}
} // namespace

juce::Result processInput (const RenderJob& job, RenderInput& input, const ChunkSink& sink,
                           const std::function<void (const RenderProgress&)>& onProgress, RenderReport& report)
{
    VeskProcessor processor;
    prepareToRender (processor, job, input);

    InputReader reader (input, countTailFrames (job, input.sampleRate));
    juce::int64 framesWritten = 0;

    const auto read = [&reader] (Chunk& chunk) { return reader.readNext (chunk); };
    // Each share of the voices a stage, one chunk behind the stage before it;
    // the last reports the progress.
    const auto shares = shareVoices (countProcessingStages (job));
    std::vector<std::function<void (Chunk&)>> process;
    for (const auto& voices : shares)
    {
        const auto* progress = &voices == &shares.back() ? &onProgress : nullptr;
        process.emplace_back ([&processor, &job, voices, progress] (Chunk& chunk)
                              { processChunk (processor, chunk, job.blockSize, voices, progress); });
    }

    const auto write = [&sink, &framesWritten] (const Chunk& chunk)
    {
        const auto written = sink (chunk.audio, chunk.numSamples);
        framesWritten += written.wasOk() ? chunk.numSamples : 0;
        return written;
    };

    const auto result =
        runPipeline (input.numChannels, framesPerChunk (job.blockSize), { read, std::move (process), write });

    processor.releaseResources();
    report.frames = framesWritten;
    report.sampleRate = input.sampleRate;
    report.numChannels = input.numChannels;
    report.claimedInputFrames = input.claimedFrames;
    report.inputFrames = reader.getInputFrames();
    report.nonFiniteInputSamples = reader.getNonFiniteSamples();
    return result.failed() ? result : reader.getStatus();
}

namespace
{
// The finished file, whole, to standard output or into OUT's pipe or device.
juce::Result copyToStream (const juce::File& file, const RenderJob& job)
{
    const auto to = job.writesStandardOutput ? STDOUT_FILENO
                                             : ::open (job.output.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    const auto from = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    const auto error = to < 0 || from < 0 ? errno : copyAll (from, to);

    for (const auto descriptor : { from, job.writesStandardOutput ? -1 : to })
        if (descriptor >= 0)
            ::close (descriptor);

    return error == 0 ? juce::Result::ok()
                      : juce::Result::fail ("cannot write " + describeOutput (job) + ": " + describeError (error));
}

// Renders to the job's OUT file, which for OUT "-" is the scratch file
// that then goes to standard output.
juce::Result renderToFile (const RenderJob& job, RenderReport& report,
                           const std::function<void (const RenderProgress&)>& onProgress)
{
    RenderInput input;

    if (auto opened = openInput (job, input); opened.failed())
        return opened;

    if (auto checked = checkOutputPath (job); checked.failed())
        return checked;

    // What the header claims: a length it does not give is not a limit passed.
    const OutputLayout layout { input.sampleRate, input.numChannels,
                                input.claimedFrames + countTailFrames (job, input.sampleRate) };

    if (auto checked = checkOutputLimits (job, layout); checked.failed())
        return checked;

    const auto startTime = juce::Time::getMillisecondCounterHiRes();
    OutputFile output (job);

    if (auto opened = output.open (layout, input.metadata); opened.failed())
        return opened;

    const auto writeChunk = [&output] (const juce::AudioBuffer<float>& chunk, int numSamples)
    { return output.write (chunk, numSamples); };

    if (auto processed = processInput (job, input, writeChunk, onProgress, report); processed.failed())
        return processed;

    if (auto finished = output.finish (report.frames, input.numChannels); finished.failed())
        return finished;

    report.formatName = output.getFormatName();
    report.metadataDropped = output.getMetadataDropped();
    report.bitsPerSample = job.bitsPerSample;
    report.secondsTaken = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;
    return juce::Result::ok();
}
} // namespace

// OUT "-", a pipe or a device: a WAV's or AIFF's header is complete only once
// the length is known, and a render that fails should send nothing, so the
// file is made whole in the temporary folder first and then sent in one piece.
juce::Result render (const RenderJob& job, RenderReport& report,
                     const std::function<void (const RenderProgress&)>& onProgress)
{
    report.outputName = job.writesStandardOutput ? "standard output" : job.output.getFullPathName();
    const auto toStream = job.writesStandardOutput || isStreamOutput (job);

    if (! toStream)
        return renderToFile (job, report, onProgress);

    if (job.writesStandardOutput && ::isatty (STDOUT_FILENO) != 0)
        return juce::Result::fail ("cannot write standard output: it is a terminal; redirect it to a file or a pipe");

    if (! job.writesStandardOutput)
        if (auto checked = checkOutputPath (job); checked.failed())
            return checked;

    const ScratchFile finished (".vesk-render-out");
    // Messages still name standard output; a pipe's or device's failures after
    // the render name its own path.
    auto toScratch = job;
    toScratch.output = finished.getFile();

    if (auto rendered = renderToFile (toScratch, report, onProgress); rendered.failed())
        return rendered;

    return copyToStream (finished.getFile(), job);
}
