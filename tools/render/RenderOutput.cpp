#include "RenderOutput.h"

#include "FileNames.h"

#include <climits>
#include <cmath>
#include <optional>

#include <sys/resource.h>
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

//==============================================================================
// Formats and their limits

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

// The framework's AIFF writer stops short of 4 GiB of samples (0xfff00000
// bytes), keeping room for the header in the format's 32-bit sizes.
constexpr juce::int64 kAiffMostAudioBytes = 0xfff00000 - 1;

// libFLAC's limits for the streamable subset, which the framework's writer
// keeps to: a frame header holds a rate in hertz up to 65535, and in tens of
// hertz up to 655350.
constexpr int kFlacMostChannels = 8;
constexpr double kFlacHighestRate = 655350.0;
constexpr double kFlacHighestRateInHertz = 65535.0;
// STREAMINFO gives the length in 36 bits.
constexpr juce::int64 kFlacMostFrames = ((juce::int64) 1 << 36) - 1;

juce::String describeGibibytes (juce::int64 bytes) { return juce::String ((double) bytes / (1 << 30), 2) + " GiB"; }

// Why the format cannot hold the render, or nothing where it can.
juce::String findLimitPassed (OutputFormat format, int bitsPerSample, const OutputLayout& layout)
{
    // The writers store the rate as a whole number, and would round it silently.
    if (! juce::exactlyEqual (layout.sampleRate, std::floor (layout.sampleRate)))
        return "WAV, AIFF and FLAC hold whole-number sample rates, and IN's is " + juce::String (layout.sampleRate) +
               " Hz";

    if (format == OutputFormat::aiff)
    {
        const auto audioBytes = layout.frames * layout.numChannels * (bitsPerSample / 8);

        if (audioBytes > kAiffMostAudioBytes)
            return "AIFF holds under 4 GiB of audio, and this render is " + describeGibibytes (audioBytes) +
                   "; write .wav instead";
    }

    if (format == OutputFormat::flac)
    {
        if (layout.numChannels > kFlacMostChannels)
            return "FLAC holds at most " + juce::String (kFlacMostChannels) + " channels, and IN has " +
                   juce::String (layout.numChannels) + "; write .wav instead";

        const auto rate = layout.sampleRate;
        if (rate > kFlacHighestRate ||
            (rate > kFlacHighestRateInHertz && ! juce::exactlyEqual (std::fmod (rate, 10.0), 0.0)))
            return "FLAC holds rates up to 65535 Hz, and multiples of 10 Hz up to 655350 Hz, and IN's is " +
                   juce::String ((juce::int64) rate) + " Hz; write .wav instead";

        if (layout.frames > kFlacMostFrames)
            return "FLAC holds at most " + juce::String (kFlacMostFrames) + " frames, and this render is " +
                   juce::String (layout.frames) + "; write .wav instead";
    }

    return {};
}

//==============================================================================
// Writing

// A hidden name beside the target, made unique by a random number, and short
// enough for the file system whatever the target's length: as much of the
// target's name as fits goes before the number.
juce::File makeTemporaryFileFor (const juce::File& target)
{
    constexpr int kNumberBytes = 9; // a dot and eight hexadecimal digits
    auto kept = target.getFileName();

    while (1 + kept.getNumBytesAsUTF8() + kNumberBytes > NAME_MAX)
        kept = kept.dropLastCharacters (1);

    for (;;)
    {
        const auto number = juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8);
        const auto candidate = target.getSiblingFile ("." + kept + "." + number);

        if (! candidate.exists())
            return candidate;
    }
}

// Of IN's metadata, what OUT's format holds and a writer cannot be led astray
// by: the text items of a WAV's LIST/INFO chunk (title, artist, comment and the
// like), each under a four-letter key, for a WAV OUT. The framework's AIFF and
// FLAC writers hold none of them.
juce::StringPairArray selectCarriedMetadata (const juce::StringPairArray& metadata, OutputFormat format)
{
    // Longer text is cut: a header stays small whatever IN's claims.
    constexpr int kMostCharacters = 1024;
    juce::StringPairArray carried;

    if (format != OutputFormat::wav || metadata.getValue ("MetaDataSource", {}) != "WAV")
        return carried;

    for (int i = 0; i < metadata.size(); ++i)
    {
        const auto key = metadata.getAllKeys()[i];

        if (key.length() == 4 && key.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
            carried.set (key, metadata.getAllValues()[i].substring (0, kMostCharacters));
    }

    return carried;
}

// The file-size limit (ulimit -f) where the file has reached it.
std::optional<rlim_t> fileSizeLimitReached (const juce::File& file)
{
    rlimit limit {};

    if (::getrlimit (RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        (rlim_t) file.getSize() < limit.rlim_cur)
        return {};

    return limit.rlim_cur;
}

juce::String describeFileSizeLimit (rlim_t limit)
{
    return "it would pass the file-size limit of " + juce::String ((juce::uint64) limit) + " bytes set by ulimit -f";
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

juce::Result checkOutputLimits (const RenderOptions& options, const OutputLayout& layout)
{
    const auto passed = findLimitPassed (options.outputFormat, options.bitsPerSample, layout);

    if (passed.isEmpty())
        return juce::Result::ok();

    return juce::Result::fail ("cannot write " + describeOutput (options) + ": " + passed);
}

//==============================================================================
// A fixed seed for each channel, so that a render's dither is the same on every run.
constexpr juce::int64 kDitherSeed = 0x7665736b;

IntegerSamples::IntegerSamples (int bitsPerSample, int numChannels, int ditheredChannels)
    : scale (std::ldexp (1.0, bitsPerSample - 1)), lowest (-scale), highest (scale - 1.0), shift (32 - bitsPerSample),
      samples ((size_t) numChannels), channels ((size_t) numChannels + 1, nullptr)
{
    for (int channel = 0; channel < ditheredChannels; ++channel)
        dither.emplace_back (kDitherSeed + channel);
}

const int** IntegerSamples::convert (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (size_t channel = 0; channel < samples.size(); ++channel)
    {
        auto& integers = samples[channel];
        integers.resize ((size_t) juce::jmax (numSamples, (int) integers.size()));
        const auto* floats = buffer.getReadPointer ((int) channel);
        auto* random = channel < dither.size() ? &dither[channel] : nullptr;

        for (int i = 0; i < numSamples; ++i)
        {
            // Triangular between -1 and 1 LSB: the difference of two uniform numbers.
            const auto noise = random != nullptr ? random->nextDouble() - random->nextDouble() : 0.0;
            const auto value = std::floor ((double) floats[i] * scale + noise + 0.5);
            // NaN, which no integer stands for, becomes silence.
            const auto clipped = std::isnan (value) ? 0.0 : juce::jlimit (lowest, highest, value);
            integers[(size_t) i] = (int) clipped * (1 << shift);
        }

        channels[channel] = integers.data();
    }

    return channels.data();
}

//==============================================================================
OutputFile::OutputFile (const RenderOptions& options)
    : target (options.output), name (describeOutput (options)), outputFormat (options.outputFormat),
      bitsPerSample (options.bitsPerSample), dither (options.dither), temporary (target, makeTemporaryFileFor (target)),
      removedOnStop (temporary.getFile()), format (makeOutputFormat (outputFormat))
{
}

juce::Result OutputFile::open (double sampleRate, int numChannels, const juce::StringPairArray& metadata)
{
    // Unbuffered, so that every write of samples reports its own failure
    // instead of a later flush losing it silently.
    auto fileStream = std::make_unique<juce::FileOutputStream> (temporary.getFile(), 0);

    if (fileStream->failedToOpen())
        return failure (fileStream->getStatus().getErrorMessage());

    writer.reset (format->createWriterFor (fileStream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample,
                                           selectCarriedMetadata (metadata, outputFormat), 0));

    if (writer == nullptr)
        return failure (getFormatName() + " cannot hold " + juce::String (numChannels) + " channels of " +
                        juce::String (bitsPerSample) + "-bit samples at " + juce::String (sampleRate) + " Hz");

    stream = fileStream.release();

    // Only the channels that run through the echo are dithered.
    if (! writer->isFloatingPoint())
        integers =
            std::make_unique<IntegerSamples> (bitsPerSample, numChannels, dither ? juce::jmin (numChannels, 2) : 0);

    return juce::Result::ok();
}

juce::Result OutputFile::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto written = integers != nullptr ? writer->write (integers->convert (buffer, numSamples), numSamples)
                                             : writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);

    return written ? juce::Result::ok() : failure (describeWriteFailure());
}

juce::Result OutputFile::finish (juce::int64 expectedFrames, int expectedChannels)
{
    writer.reset();
    stream = nullptr;

    const std::unique_ptr<juce::AudioFormatReader> reader (
        format->createReaderFor (temporary.getFile().createInputStream().release(), true));

    if (reader == nullptr || reader->lengthInSamples != expectedFrames || (int) reader->numChannels != expectedChannels)
    {
        // The writer's last words, which go unchecked, may be what passed the limit.
        const auto limit = fileSizeLimitReached (temporary.getFile());
        return failure (limit.has_value() ? describeFileSizeLimit (*limit)
                                          : juce::String ("the finished file does not read back complete"));
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return failure ("it cannot be replaced");

    return juce::Result::ok();
}

juce::Result OutputFile::failure (const juce::String& reason) const
{
    return juce::Result::fail ("cannot write " + name + ": " + reason);
}

juce::String OutputFile::describeWriteFailure() const
{
    if (const auto limit = fileSizeLimitReached (temporary.getFile()); limit.has_value())
        return describeFileSizeLimit (*limit);

    const auto status = stream->getStatus();
    return status.failed() ? status.getErrorMessage() : "the disk accepted only part of the data";
}
