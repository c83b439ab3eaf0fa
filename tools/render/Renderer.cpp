#include "Renderer.h"

#include "FileNames.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <csignal>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Whether two paths lead to one file, whether through symlinks, hard links or
// two spellings of the same path.
bool areSameFile (const juce::File& first, const juce::File& second)
{
    struct stat firstStatus
    {
    };
    struct stat secondStatus
    {
    };

    return ::stat (first.getFullPathName().toRawUTF8(), &firstStatus) == 0 &&
           ::stat (second.getFullPathName().toRawUTF8(), &secondStatus) == 0 &&
           firstStatus.st_dev == secondStatus.st_dev && firstStatus.st_ino == secondStatus.st_ino;
}

juce::Result checkOutputPath (const RenderOptions& options)
{
    const auto& output = options.output;

    if (output.isDirectory())
        return juce::Result::fail ("cannot write " + describe (output) + ": it is a directory");

    if (! output.getParentDirectory().isDirectory())
        return juce::Result::fail ("cannot write " + describe (output) + ": there is no directory " +
                                   describe (output.getParentDirectory()));

    if (! options.demo && areSameFile (options.input, output))
        return juce::Result::fail ("OUT " + describe (output) + " is the same file as IN " + describe (options.input));

    return juce::Result::ok();
}

// The temporary file being written, for the stop signals' handler. A handler
// may not allocate, so the path waits in a fixed buffer.
std::array<char, 4096> temporaryPath {};
volatile std::sig_atomic_t temporaryPathIsSet = 0;
constexpr std::array<int, 3> stopSignals { SIGINT, SIGTERM, SIGHUP };

void removeTemporaryFileAndStop (int signalNumber)
{
    // Back to the default first: a second signal during clean-up ends the program.
    for (const auto stopSignal : stopSignals)
        std::signal (stopSignal, SIG_DFL);

    if (temporaryPathIsSet != 0)
        ::unlink (temporaryPath.data());

    std::raise (signalNumber);
}

// While it lives, a stop signal removes the temporary file.
class RemovedOnStopSignal
{
public:
    explicit RemovedOnStopSignal (const juce::File& file)
    {
        const auto path = file.getFullPathName();
        if (path.getNumBytesAsUTF8() < temporaryPath.size())
        {
            path.copyToUTF8 (temporaryPath.data(), temporaryPath.size());
            temporaryPathIsSet = 1;
        }
    }

    ~RemovedOnStopSignal() { temporaryPathIsSet = 0; }

    RemovedOnStopSignal (const RemovedOnStopSignal&) = delete;
    RemovedOnStopSignal& operator= (const RemovedOnStopSignal&) = delete;
};

std::unique_ptr<juce::AudioFormat> makeOutputFormat (OutputFormat format)
{
    switch (format)
    {
        case OutputFormat::aiff:
            return std::make_unique<juce::AiffAudioFormat>();
        case OutputFormat::flac:
            return std::make_unique<juce::FlacAudioFormat>();
        case OutputFormat::wav:
            break;
    }
    return std::make_unique<juce::WavAudioFormat>();
}

// An audio file written beside its target under a hidden temporary name, and
// moved over the target only once it is complete, so that a failure at any
// point, a stop signal included, leaves the target as it was.
class OutputFile
{
public:
    OutputFile (const juce::File& targetFile, OutputFormat outputFormat)
        : target (targetFile), temporary (targetFile, juce::TemporaryFile::useHiddenFile),
          removedOnStop (temporary.getFile()), format (makeOutputFormat (outputFormat))
    {
    }

    juce::String getFormatName() const { return format->getFormatName(); }

    juce::Result open (double sampleRate, int numChannels, int bitsPerSample)
    {
        // Unbuffered, so that every write of samples reports its own failure
        // instead of a later flush losing it silently.
        auto fileStream = std::make_unique<juce::FileOutputStream> (temporary.getFile(), 0);

        if (fileStream->failedToOpen())
            return failure (fileStream->getStatus().getErrorMessage());

        writer.reset (
            format->createWriterFor (fileStream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));

        if (writer == nullptr)
            return failure (getFormatName() + " cannot hold " + juce::String (numChannels) + " channels of " +
                            juce::String (bitsPerSample) + "-bit samples at " + juce::String (sampleRate) + " Hz");

        stream = fileStream.release();
        return juce::Result::ok();
    }

    juce::Result write (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        if (writer->writeFromAudioSampleBuffer (buffer, 0, numSamples))
            return juce::Result::ok();

        const auto status = stream->getStatus();
        return failure (status.failed() ? status.getErrorMessage() : "the disk accepted only part of the data");
    }

    // Closes the file, reads its header back to be sure that the writer's last
    // words reached the disk, and moves it over the target.
    juce::Result finish (juce::int64 expectedFrames, int expectedChannels)
    {
        writer.reset();
        stream = nullptr;

        const std::unique_ptr<juce::AudioFormatReader> reader (
            format->createReaderFor (temporary.getFile().createInputStream().release(), true));

        if (reader == nullptr || reader->lengthInSamples != expectedFrames ||
            (int) reader->numChannels != expectedChannels)
            return failure ("the finished file does not read back complete");

        if (! temporary.overwriteTargetFileWithTemporary())
            return failure ("it cannot be replaced");

        return juce::Result::ok();
    }

private:
    juce::Result failure (const juce::String& reason) const
    {
        return juce::Result::fail ("cannot write " + describe (target) + ": " + reason);
    }

    juce::File target;
    juce::TemporaryFile temporary;
    RemovedOnStopSignal removedOnStop;
    std::unique_ptr<juce::AudioFormat> format;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* stream = nullptr; // owned by the writer
};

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

void removeTemporaryFileOnStopSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = removeTemporaryFileAndStop;
    sigemptyset (&action.sa_mask);

    for (const auto stopSignal : stopSignals)
        ::sigaction (stopSignal, &action, nullptr);
}
