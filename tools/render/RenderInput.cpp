#include "RenderInput.h"

#include "CommandLine.h"
#include "Copy.h"
#include "DemoSignal.h"
#include "FileNames.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr double kLowestRate = 8000.0;
constexpr double kHighestRate = 768000.0;
constexpr int kReadBufferBytes = 1 << 20;

juce::Result refuseInput (const juce::String& name, const juce::String& reason)
{
    return juce::Result::fail ("cannot read " + name + ": " + reason);
}

// A rate as a header gives it: whole numbers without decimals or exponents.
juce::String describeRate (double rate)
{
    if (std::abs (rate) < 1.0e12 && juce::exactlyEqual (rate, std::floor (rate)))
        return juce::String ((juce::int64) rate);

    return juce::String (rate);
}

// What the header claims, checked before anything is sized by it. WAV and AIFF
// samples are read in whole bytes: a size between bytes gives frames of the
// wrong size, or of none (a division by zero in the framework's readers).
juce::Result checkHeader (const juce::String& name, const juce::AudioFormatReader& reader, bool readsWholeBytes)
{
    if (reader.numChannels < 1)
        return refuseInput (name, "it holds no channels");

    if (reader.numChannels > (unsigned int) kMaxInputChannels)
        return refuseInput (name, "it claims " + juce::String (reader.numChannels) +
                                      " channels; vesk-render reads at most " + juce::String (kMaxInputChannels));

    if (! (reader.sampleRate >= kLowestRate && reader.sampleRate <= kHighestRate))
        return refuseInput (name, "its sample rate, " + describeRate (reader.sampleRate) +
                                      " Hz, is outside 8 kHz to 768 kHz");

    if (reader.bitsPerSample > 32)
        return refuseInput (name, "it claims " + juce::String (reader.bitsPerSample) +
                                      "-bit samples; vesk-render reads at most 32");

    if (reader.bitsPerSample < 1 || (readsWholeBytes && reader.bitsPerSample % 8 != 0))
        return refuseInput (name, "it claims " + juce::String (reader.bitsPerSample) + "-bit samples");

    if (reader.lengthInSamples < 0)
        return refuseInput (name, "it claims a negative length");

    return juce::Result::ok();
}

// Why no reader took the file. A WAV or AIFF header that parses, but claims
// samples the framework's readers do not read (64-bit floats, say), is refused
// for what it claims; anything else is not a file vesk-render knows.
juce::Result refuseUnreadInput (const juce::File& file, const juce::String& name, juce::AudioFormatManager& formats)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        const std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (
            formats.getKnownFormat (i)->createMemoryMappedReader (file));

        if (mapped != nullptr)
            if (auto checked = checkHeader (name, *mapped, true); checked.failed())
                return checked;
    }

    return refuseInput (name, "it is not a WAV, AIFF, FLAC or Ogg Vorbis file in an encoding vesk-render reads");
}

// How many frames a WAV or AIFF file really holds, whatever its header claims:
// mapped into memory, the file's section of samples ends where the file ends.
// Other formats find their end as they decode.
juce::int64 framesHeld (juce::AudioFormat& format, const juce::File& file, const juce::AudioFormatReader& reader)
{
    const std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format.createMemoryMappedReader (file));

    if (mapped == nullptr)
        return reader.lengthInSamples;

    if (mapped->mapEntireFile())
        return juce::jmin (reader.lengthInSamples, mapped->getMappedSection().getEnd());

    // Where a file cannot be mapped, its size still bounds what its data can hold.
    const auto bytesPerFrame = (juce::int64) (reader.numChannels * reader.bitsPerSample / 8);
    return juce::jmin (reader.lengthInSamples, file.getSize() / juce::jmax ((juce::int64) 1, bytesPerFrame));
}

// Replaces the samples that are not finite numbers among the first frames with
// silence, and says how many there were.
juce::int64 silenceNonFinite (juce::AudioBuffer<float>& audio, int numFrames)
{
    const auto isNonFinite = [] (float sample) { return ! std::isfinite (sample); };
    juce::int64 found = 0;

    // Counted first, in a loop the compiler vectorises, and replaced only in
    // the rare channel that holds any: the count is most of the reading's work
    // beside the decoding.
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        auto* samples = audio.getWritePointer (channel);
        int inChannel = 0;
        for (int i = 0; i < numFrames; ++i)
            inChannel += isNonFinite (samples[i]) ? 1 : 0;

        if (inChannel > 0)
            std::replace_if (samples, samples + numFrames, isNonFinite, 0.0f);

        found += inChannel;
    }

    return found;
}

// Fills the chunk's first frames from the source, as many as it still holds:
// the rest is the tail's silence.
void readFrames (juce::PositionableAudioSource& source, juce::AudioBuffer<float>& audio, int numSamples, int fromInput)
{
    if (fromInput > 0)
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&audio, 0, fromInput));

    if (fromInput < numSamples)
        audio.clear (fromInput, numSamples - fromInput);
}

RenderInput makeDemoInput()
{
    auto signal = DemoSignal::generate();
    RenderInput input;
    input.numChannels = signal.getNumChannels();
    input.sampleRate = DemoSignal::sampleRate;
    input.claimedFrames = signal.getNumSamples();
    input.source = std::make_unique<juce::MemoryAudioSource> (signal, true, false);
    return input;
}

// Reads an input that can only be read once, from its start, into a copy
// that can be read from anywhere. The copy is a new file that only this user
// may read: never one that someone else put in its place in a shared
// temporary folder. 0, or the errno of the call that failed.
int copyInto (int from, const juce::File& copy)
{
    const auto to =
        ::open (copy.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (to < 0)
        return errno;

    const auto copied = copyAll (from, to);
    const auto closed = ::close (to) == 0 ? 0 : errno;
    return copied != 0 ? copied : closed;
}

// An input that can only be read once, from the descriptor given: copied
// whole, then opened as a file. The copy lives as long as the input.
juce::Result openCopied (int from, const juce::String& name, RenderInput& input)
{
    auto copy = std::make_unique<ScratchFile> (".vesk-render-in");

    if (const auto error = copyInto (from, copy->getFile()); error != 0)
        return refuseInput (name, "it could not be copied to " + describe (copy->getFile()) +
                                      " to be read: " + describeError (error));

    const auto copyFile = copy->getFile();
    input.copy = std::move (copy);
    return openInputFile (copyFile, name, input);
}

// IN named by a path: a file is read in place, a pipe (a FIFO, or what the
// shell's <(...) hands over) through a copy; anything else is refused.
juce::Result openNamedInput (const juce::File& file, RenderInput& input)
{
    const auto name = describe (file);
    const auto path = file.getFullPathName().toRawUTF8();
    struct stat status
    {
    };

    if (::stat (path, &status) != 0)
        return refuseInput (name, describeError (errno));

    if (S_ISDIR (status.st_mode))
        return refuseInput (name, "it is a directory");

    if (S_ISREG (status.st_mode))
        return openInputFile (file, name, input);

    if (! S_ISFIFO (status.st_mode) && ! S_ISSOCK (status.st_mode))
        return refuseInput (name, "it is a device, not a file or a pipe");

    const auto pipe = ::open (path, O_RDONLY | O_CLOEXEC);
    if (pipe < 0)
        return refuseInput (name, describeError (errno));

    const auto opened = openCopied (pipe, name, input);
    ::close (pipe);
    return opened;
}
} // namespace

juce::Result openInputFile (const juce::File& file, const juce::String& name, RenderInput& input)
{
    auto fileStream = std::make_unique<juce::FileInputStream> (file);

    if (fileStream->failedToOpen())
        return refuseInput (name, describeReason (fileStream->getStatus().getErrorMessage()));

    input.file = file;
    input.fileSize = fileStream->getTotalLength();

    // The framework's readers ask for a few kilobytes at a time; the disk is
    // read in large pieces.
    std::unique_ptr<juce::InputStream> stream =
        std::make_unique<juce::BufferedInputStream> (fileStream.release(), kReadBufferBytes, true);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // By content, not by the file's extension.
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioFormat* format = nullptr;

    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
    {
        stream->setPosition (0);
        format = formats.getKnownFormat (i);
        reader.reset (format->createReaderFor (stream.get(), false));
    }

    if (reader == nullptr)
        return refuseUnreadInput (file, name, formats);

    stream.release(); // the reader owns it now

    const auto readsWholeBytes = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr ||
                                 dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;

    if (auto checked = checkHeader (name, *reader, readsWholeBytes); checked.failed())
        return checked;

    input.claimedFrames = reader->lengthInSamples;
    input.lengthUnknown = reader->metadataValues.containsKey (juce::WavAudioFormat::dataLengthUnknown);
    reader->lengthInSamples = framesHeld (*format, file, *reader);

    input.numChannels = (int) reader->numChannels;
    input.sampleRate = reader->sampleRate;
    input.metadata = reader->metadataValues;
    input.source = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
    return juce::Result::ok();
}

juce::Result openInput (const RenderOptions& options, RenderInput& input)
{
    if (options.demo)
    {
        input = makeDemoInput();
        return juce::Result::ok();
    }

    if (! options.readsStandardInput)
        return openNamedInput (options.input, input);

    const juce::String name ("standard input");

    if (::isatty (STDIN_FILENO) != 0)
        return refuseInput (name, "it is a terminal; pipe or redirect a file into it");

    return openCopied (STDIN_FILENO, name, input);
}

InputReader::InputReader (RenderInput& inputToRead, juce::int64 tailFramesToAdd)
    : input (inputToRead), tailFrames (tailFramesToAdd), inputFrames (input.source->getTotalLength()),
      totalFrames (inputFrames + tailFrames)
{
}

bool InputReader::readNext (Chunk& chunk)
{
    if (position >= totalFrames || status.failed())
        return false;

    auto numSamples = (int) juce::jmin ((juce::int64) chunk.audio.getNumSamples(), totalFrames - position);
    const auto fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, inputFrames - position);
    readFrames (*input.source, chunk.audio, numSamples, fromInput);

    // The framework's readers deliver silence for what is no longer there.
    if (input.file != juce::File() && fromInput > 0 && input.file.getSize() < input.fileSize)
    {
        status = juce::Result::fail ("cannot read " + describe (input.file) + ": it became shorter while it was read");
        return false;
    }

    nonFiniteSamples += silenceNonFinite (chunk.audio, fromInput);

    // A damaged file's decoder finds where its data really ends only on
    // reaching it; what it delivered past that point was silence.
    if (const auto frames = input.source->getTotalLength(); frames < inputFrames)
    {
        inputFrames = frames;
        totalFrames = juce::jmax (position, inputFrames + tailFrames);
        numSamples = (int) juce::jmin ((juce::int64) numSamples, totalFrames - position);
    }

    chunk.numSamples = numSamples;
    chunk.start = position;
    chunk.totalFrames = totalFrames;
    position += numSamples;
    return true;
}
