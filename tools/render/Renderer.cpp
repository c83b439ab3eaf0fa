#include "Renderer.h"

#include "DemoSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>

namespace
{
// Where the samples come from: an audio file or the demonstration. Past its
// end a source delivers silence, which becomes the tail.
struct RenderInput
{
    std::unique_ptr<juce::PositionableAudioSource> source;
    int numChannels = 0;
    double sampleRate = 0.0;
};

juce::String describe (const juce::File& file) { return file.getFullPathName().quoted(); }

juce::Result openInputFile (const juce::File& file, RenderInput& input)
{
    if (! file.exists())
        return juce::Result::fail ("cannot read " + describe (file) + ": there is no such file");

    if (file.isDirectory())
        return juce::Result::fail ("cannot read " + describe (file) + ": it is a directory");

    if (! file.hasReadAccess())
        return juce::Result::fail ("cannot read " + describe (file) + ": permission denied");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // By content, not by the file's extension.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file.createInputStream()));

    if (reader == nullptr)
        return juce::Result::fail ("cannot read " + describe (file) +
                                   ": it is not a WAV, AIFF, FLAC or Ogg Vorbis file");

    if (reader->numChannels < 1 || ! (reader->sampleRate > 0.0))
        return juce::Result::fail ("cannot read " + describe (file) + ": it holds no channels or no sample rate");

    input.numChannels = (int) reader->numChannels;
    input.sampleRate = reader->sampleRate;
    input.source = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
    return juce::Result::ok();
}

RenderInput makeDemoInput()
{
    auto signal = DemoSignal::generate();
    RenderInput input;
    input.numChannels = signal.getNumChannels();
    input.sampleRate = DemoSignal::sampleRate;
    input.source = std::make_unique<juce::MemoryAudioSource> (signal, true, false);
    return input;
}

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

// A WAV file written beside its target under a hidden temporary name, and
// moved over the target only once it is complete, so that a failure at any
// point leaves the target as it was.
class OutputFile
{
public:
    explicit OutputFile (const juce::File& targetFile)
        : target (targetFile), temporary (targetFile, juce::TemporaryFile::useHiddenFile)
    {
    }

    juce::Result open (double sampleRate, int numChannels, int bitsPerSample)
    {
        // Unbuffered, so that every write of samples reports its own failure
        // instead of a later flush losing it silently.
        auto fileStream = std::make_unique<juce::FileOutputStream> (temporary.getFile(), 0);

        if (fileStream->failedToOpen())
            return failure (fileStream->getStatus().getErrorMessage());

        juce::WavAudioFormat wav;
        writer.reset (
            wav.createWriterFor (fileStream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));

        if (writer == nullptr)
            return failure ("WAV cannot hold " + juce::String (numChannels) + " channels");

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

        juce::WavAudioFormat wav;
        const std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (temporary.getFile().createInputStream().release(), true));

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

// Block by block, as a host renders offline: the processor sees the first two
// channels (one, for mono input) and the others pass through unchanged.
juce::Result process (const RenderOptions& options, RenderInput& input, OutputFile& output, juce::int64 totalFrames,
                      const std::function<void (const RenderProgress&)>& onProgress)
{
    const auto processedChannels = juce::jmin (input.numChannels, 2);

    VeskProcessor processor;
    applySettings (options, processor);
    processor.setNonRealtime (true);
    processor.setPlayConfigDetails (processedChannels, processedChannels, input.sampleRate, options.blockSize);
    processor.prepareToPlay (input.sampleRate, options.blockSize);

    juce::AudioBuffer<float> block (input.numChannels, options.blockSize);
    juce::MidiBuffer midi;
    auto result = juce::Result::ok();

    for (juce::int64 done = 0; done < totalFrames && result.wasOk();)
    {
        const auto numSamples = (int) juce::jmin ((juce::int64) options.blockSize, totalFrames - done);
        input.source->getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, numSamples));

        juce::AudioBuffer<float> sides (block.getArrayOfWritePointers(), processedChannels, numSamples);
        processor.processBlock (sides, midi);

        result = output.write (block, numSamples);
        done += numSamples;
        onProgress ({ done, totalFrames, input.sampleRate });
    }

    processor.releaseResources();
    return result;
}
} // namespace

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
    const auto totalFrames = input.source->getTotalLength() + juce::roundToInt (options.tailSeconds * input.sampleRate);

    OutputFile output (options.output);

    if (auto opened = output.open (input.sampleRate, input.numChannels, options.bitsPerSample); opened.failed())
        return opened;

    if (auto processed = process (options, input, output, totalFrames, onProgress); processed.failed())
        return processed;

    if (auto finished = output.finish (totalFrames, input.numChannels); finished.failed())
        return finished;

    report = {
        options.output,    totalFrames,           input.sampleRate,
        input.numChannels, options.bitsPerSample, (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0
    };
    return juce::Result::ok();
}
