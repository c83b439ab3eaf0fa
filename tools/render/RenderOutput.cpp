#include "RenderOutput.h"

#include "FileNames.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <optional>

#include <fcntl.h>
#include <sys/resource.h>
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

std::optional<struct stat> statusOf (const juce::File& file)
{
    struct stat status
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0)
        return {};
    return status;
}

// A file in the same folder as another, named by text: the framework's own
// sibling makes a relative path absolute, which in a deep working folder can
// pass the system's length limit.
juce::File besideFile (const juce::File& file, const juce::String& name)
{
    return juce::File::createFileWithoutCheckingPath (file.getFullPathName().upToLastOccurrenceOf ("/", true, false) +
                                                      name);
}

// The file a path leads to through any symbolic links, the last of which may
// lead to nothing yet: what writing to the path would write.
juce::File followLinks (const juce::File& path)
{
    auto followed = path;

    // As many links as the system follows before it gives up (ELOOP).
    for (int i = 0; i < 40 && followed.isSymbolicLink(); ++i)
    {
        const auto link = followed.getNativeLinkedTarget();
        followed = link.startsWithChar ('/') ? juce::File (link) : besideFile (followed, link);
    }

    return followed;
}

juce::Result refuseOutput (const juce::File& output, const juce::String& reason)
{
    return juce::Result::fail ("cannot write " + describe (output) + ": " + reason);
}

// A name longer than the file system takes fails only when the file is made:
// after the whole render.
bool hasTooLongName (const juce::File& file)
{
    return file.getFileName().getNumBytesAsUTF8() > NAME_MAX || file.getFullPathName().getNumBytesAsUTF8() >= PATH_MAX;
}

//==============================================================================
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
        const auto candidate = besideFile (target, "." + kept + "." + number);

        if (! candidate.exists())
            return candidate;
    }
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

int subformatFor (const OutputFormatInfo& format, int bitsPerSample)
{
    if (isLossy (format))
        return format.lossySubformat;

    for (const auto& depth : format.depths)
        if (depth.bits == bitsPerSample)
            return depth.subformat;

    return 0;
}

// A new file for the temporary copy, with the permission bits of the file it
// will replace (and its owner, where the user may give it), or else those the
// user's umask leaves. -1 and errno on failure.
int createLike (const juce::File& file, const juce::File& replaced)
{
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

    if (const auto status = statusOf (replaced); descriptor >= 0 && status.has_value() && S_ISREG (status->st_mode))
    {
        [[maybe_unused]] const auto owned = ::fchown (descriptor, status->st_uid, status->st_gid);
        ::fchmod (descriptor, status->st_mode & 07777);
    }

    return descriptor;
}
} // namespace

juce::String describeOutput (const RenderJob& job)
{
    return job.writesStandardOutput ? juce::String ("standard output") : describe (job.output);
}

juce::Result checkOutputPath (const RenderJob& job)
{
    const auto& output = job.output;
    const auto target = followLinks (output);
    const auto status = statusOf (target);

    if (hasTooLongName (output) || hasTooLongName (target))
        return refuseOutput (output, describeError (ENAMETOOLONG));

    if (isDirectory (target))
        return refuseOutput (output, "it is a directory");

    if (! isDirectory (target.getParentDirectory()))
        return refuseOutput (output, "there is no directory " + describe (target.getParentDirectory()));

    if (! job.demo && areSameFile (job.input, output))
        return juce::Result::fail ("OUT " + describe (output) + " is the same file as IN " + describe (job.input));

    if (status.has_value() && S_ISSOCK (status->st_mode))
        return refuseOutput (output, "it is a socket; vesk-render writes files, pipes and devices");

    if (status.has_value() && ::access (target.getFullPathName().toRawUTF8(), W_OK) != 0)
        return refuseOutput (output, describeError (errno));

    // A file is replaced by a new one beside it, which needs its folder.
    const auto folder = target.getParentDirectory().getFullPathName();
    if (! isStreamOutput (job) && ::access (folder.toRawUTF8(), W_OK | X_OK) != 0)
        return refuseOutput (output,
                             "its folder " + folder.quoted() + " cannot be written to: " + describeError (errno));

    return juce::Result::ok();
}

bool isStreamOutput (const RenderJob& job)
{
    const auto status = statusOf (job.output);
    return status.has_value() && (S_ISFIFO (status->st_mode) || S_ISCHR (status->st_mode) || S_ISBLK (status->st_mode));
}

juce::Result checkOutputLimits (const RenderJob& job, const OutputLayout& layout)
{
    const auto passed = findLimitPassed (infoOf (job.outputFormat), job.bitsPerSample, layout.sampleRate,
                                         layout.numChannels, layout.frames);

    if (passed.isEmpty())
        return juce::Result::ok();

    return juce::Result::fail ("cannot write " + describeOutput (job) + ": " + passed);
}

//==============================================================================
// A fixed seed for each channel, so that a render's dither is the same on every run.
constexpr juce::int64 kDitherSeed = 0x7665736b;

IntegerSamples::IntegerSamples (int bitsPerSample, int channels, int ditheredChannels)
    : scale (std::ldexp (1.0, bitsPerSample - 1)), lowest (-scale), highest (scale - 1.0), shift (32 - bitsPerSample),
      numChannels (channels)
{
    for (int channel = 0; channel < ditheredChannels; ++channel)
        dither.emplace_back (kDitherSeed + channel);
}

const int* IntegerSamples::convert (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    samples.resize ((size_t) juce::jmax (numSamples * numChannels, (int) samples.size()));

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* floats = buffer.getReadPointer (channel);
        auto* random = channel < (int) dither.size() ? &dither[(size_t) channel] : nullptr;

        for (int i = 0; i < numSamples; ++i)
        {
            // Triangular between -1 and 1 LSB: the difference of two uniform numbers.
            const auto noise = random != nullptr ? random->nextDouble() - random->nextDouble() : 0.0;
            const auto value = std::floor ((double) floats[i] * scale + noise + 0.5);
            // NaN, which no integer stands for, becomes silence.
            const auto clipped = std::isnan (value) ? 0.0 : juce::jlimit (lowest, highest, value);
            samples[(size_t) (i * numChannels + channel)] = (int) clipped * (1 << shift);
        }
    }

    return samples.data();
}

//==============================================================================
OutputFile::OutputFile (const RenderJob& job)
    : target (followLinks (job.output)), name (describeOutput (job)), format (infoOf (job.outputFormat)),
      bitsPerSample (job.bitsPerSample), dither (job.dither), quality (job.quality),
      temporary (target, makeTemporaryFileFor (target)), removedOnStop (temporary.getFile())
{
}

juce::String OutputFile::getFormatName() const { return format.name; }

namespace
{
// A WAV past what its 32-bit sizes hold is an RF64; one of more than two
// channels says which speakers they are for, as an extensible WAV.
int majorFormatFor (const OutputFormatInfo& format, int bitsPerSample, const OutputLayout& layout)
{
    constexpr juce::int64 kWavMostBytes = 0xffffffffLL - (1 << 20); // room for the header and metadata

    if (format.format != OutputFormat::wav)
        return format.majorFormat;

    if (layout.frames * layout.numChannels * (bitsPerSample / 8) > kWavMostBytes)
        return SF_FORMAT_RF64;

    return layout.numChannels > 2 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
}
} // namespace

juce::Result OutputFile::open (const OutputLayout& layout, const Metadata& metadata)
{
    const auto sampleRate = layout.sampleRate;
    const auto channels = layout.numChannels;
    const auto descriptor = createLike (temporary.getFile(), target);

    if (descriptor < 0)
        return failure (describeError (errno));

    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = channels;
    info.format = majorFormatFor (format, bitsPerSample, layout) | subformatFor (format, bitsPerSample);

    // libsndfile closes the descriptor with the file.
    file.reset (sf_open_fd (descriptor, SFM_WRITE, &info, SF_TRUE));

    if (file == nullptr)
    {
        ::close (descriptor);
        return failure (juce::String (format.name) + " cannot hold " + juce::String (channels) + " channels at " +
                        juce::String (sampleRate) + " Hz (" + juce::String::fromUTF8 (sf_strerror (nullptr)) + ")");
    }

    numChannels = channels;

    // The PEAK chunk of a float file holds the time it was written: without it
    // the same command writes the same bytes.
    sf_command (file.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    if (isLossy (format))
    {
        // libsndfile's level runs the other way: 0 for the best sound.
        auto level = 1.0 - quality / 10.0;
        sf_command (file.get(), SFC_SET_COMPRESSION_LEVEL, &level, (int) sizeof (level));
    }

    carried = metadata;
    writeMetadata (file.get(), metadata);

    // Only the channels that run through the echo are dithered.
    if (! isLossy (format) && bitsPerSample < 32)
        integers =
            std::make_unique<IntegerSamples> (bitsPerSample, numChannels, dither ? juce::jmin (numChannels, 2) : 0);

    return juce::Result::ok();
}

juce::Result OutputFile::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    sf_count_t written = 0;

    if (integers != nullptr)
    {
        written = sf_writef_int (file.get(), integers->convert (buffer, numSamples), numSamples);
    }
    else
    {
        interleaved.resize ((size_t) juce::jmax (numSamples * numChannels, (int) interleaved.size()));
        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel);
            for (int i = 0; i < numSamples; ++i)
                interleaved[(size_t) (i * numChannels + channel)] = samples[i];
        }
        written = sf_writef_float (file.get(), interleaved.data(), numSamples);
    }

    return written == numSamples ? juce::Result::ok() : failure (describeWriteFailure());
}

juce::Result OutputFile::finish (juce::int64 expectedFrames, int expectedChannels)
{
    const auto closed = sf_close (file.release());

    SF_INFO info {};
    const SoundFile readBack (sf_open (temporary.getFile().getFullPathName().toRawUTF8(), SFM_READ, &info));
    // A lossy encoder pads the last block: its length is only close.
    const auto lengthHolds = isLossy (format) ? info.frames > 0 : info.frames == expectedFrames;

    if (closed != 0 || readBack == nullptr || ! lengthHolds || info.channels != expectedChannels)
    {
        // The writer's last words, which go unchecked, may be what passed the limit.
        const auto limit = fileSizeLimitReached (temporary.getFile());
        return failure (limit.has_value() ? describeFileSizeLimit (*limit)
                                          : juce::String ("the finished file does not read back complete"));
    }

    metadataDropped = findMissing (carried, readMetadata (readBack.get()));

    if (! temporary.overwriteTargetFileWithTemporary())
        return failure ("it cannot be replaced: " + describeError (errno));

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

    return describeReason (juce::String::fromUTF8 (sf_strerror (file.get())));
}
