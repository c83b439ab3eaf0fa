#include "RenderOutput.h"

#include "FileNames.h"

#include <sys/stat.h>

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
} // namespace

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

OutputFile::OutputFile (const juce::File& targetFile, OutputFormat outputFormat)
    : target (targetFile), temporary (targetFile, juce::TemporaryFile::useHiddenFile),
      removedOnStop (temporary.getFile()), format (makeOutputFormat (outputFormat))
{
}

juce::Result OutputFile::open (double sampleRate, int numChannels, int bitsPerSample)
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

juce::Result OutputFile::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (writer->writeFromAudioSampleBuffer (buffer, 0, numSamples))
        return juce::Result::ok();

    const auto status = stream->getStatus();
    return failure (status.failed() ? status.getErrorMessage() : "the disk accepted only part of the data");
}

juce::Result OutputFile::finish (juce::int64 expectedFrames, int expectedChannels)
{
    writer.reset();
    stream = nullptr;

    const std::unique_ptr<juce::AudioFormatReader> reader (
        format->createReaderFor (temporary.getFile().createInputStream().release(), true));

    if (reader == nullptr || reader->lengthInSamples != expectedFrames || (int) reader->numChannels != expectedChannels)
        return failure ("the finished file does not read back complete");

    if (! temporary.overwriteTargetFileWithTemporary())
        return failure ("it cannot be replaced");

    return juce::Result::ok();
}

juce::Result OutputFile::failure (const juce::String& reason) const
{
    return juce::Result::fail ("cannot write " + describe (target) + ": " + reason);
}
