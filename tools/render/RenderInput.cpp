#include "RenderInput.h"

#include "CommandLine.h"
#include "DemoSignal.h"
#include "FileNames.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
constexpr double kLowestRate = 8000.0;
constexpr double kHighestRate = 768000.0;
constexpr int kReadBufferBytes = 1 << 20;

juce::Result refuseInput (const juce::File& file, const juce::String& reason)
{
    return juce::Result::fail ("cannot read " + describe (file) + ": " + reason);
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
juce::Result checkHeader (const juce::File& file, const juce::AudioFormatReader& reader, bool readsWholeBytes)
{
    if (reader.numChannels < 1)
        return refuseInput (file, "it holds no channels");

    if (reader.numChannels > (unsigned int) kMaxInputChannels)
        return refuseInput (file, "it claims " + juce::String (reader.numChannels) +
                                      " channels; vesk-render reads at most " + juce::String (kMaxInputChannels));

    if (! (reader.sampleRate >= kLowestRate && reader.sampleRate <= kHighestRate))
        return refuseInput (file, "its sample rate, " + describeRate (reader.sampleRate) +
                                      " Hz, is outside 8 kHz to 768 kHz");

    if (reader.bitsPerSample > 32)
        return refuseInput (file, "it claims " + juce::String (reader.bitsPerSample) +
                                      "-bit samples; vesk-render reads at most 32");

    if (reader.bitsPerSample < 1 || (readsWholeBytes && reader.bitsPerSample % 8 != 0))
        return refuseInput (file, "it claims " + juce::String (reader.bitsPerSample) + "-bit samples");

    if (reader.lengthInSamples < 0)
        return refuseInput (file, "it claims a negative length");

    return juce::Result::ok();
}

// Why no reader took the file. A WAV or AIFF header that parses, but claims
// samples the framework's readers do not read (64-bit floats, say), is refused
// for what it claims; anything else is not a file vesk-render knows.
juce::Result refuseUnreadInput (const juce::File& file, juce::AudioFormatManager& formats)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        const std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (
            formats.getKnownFormat (i)->createMemoryMappedReader (file));

        if (mapped != nullptr)
            if (auto checked = checkHeader (file, *mapped, true); checked.failed())
                return checked;
    }

    return refuseInput (file, "it is not a WAV, AIFF, FLAC or Ogg Vorbis file in an encoding vesk-render reads");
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

// Fills the chunk's first frames from the source, as many as it still holds:
// the rest is the tail's silence.
void readFrames (juce::PositionableAudioSource& source, juce::AudioBuffer<float>& audio, int numSamples, int fromInput)
{
    if (fromInput > 0)
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&audio, 0, fromInput));

    if (fromInput < numSamples)
        audio.clear (fromInput, numSamples - fromInput);
}
} // namespace

juce::Result openInputFile (const juce::File& file, RenderInput& input)
{
    if (! file.exists())
        return refuseInput (file, "there is no such file");

    if (file.isDirectory())
        return refuseInput (file, "it is a directory");

    std::unique_ptr<juce::InputStream> stream = file.createInputStream();

    if (stream == nullptr || ! file.hasReadAccess())
        return refuseInput (file, "permission denied");

    // The framework's readers ask for a few kilobytes at a time; the disk is
    // read in large pieces.
    stream = std::make_unique<juce::BufferedInputStream> (stream.release(), kReadBufferBytes, true);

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
        return refuseUnreadInput (file, formats);

    stream.release(); // the reader owns it now

    const auto readsWholeBytes = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr ||
                                 dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;

    if (auto checked = checkHeader (file, *reader, readsWholeBytes); checked.failed())
        return checked;

    input.claimedFrames = reader->lengthInSamples;
    input.lengthUnknown = reader->metadataValues.containsKey (juce::WavAudioFormat::dataLengthUnknown);
    reader->lengthInSamples = framesHeld (*format, file, *reader);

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
    input.claimedFrames = signal.getNumSamples();
    input.source = std::make_unique<juce::MemoryAudioSource> (signal, true, false);
    return input;
}

InputReader::InputReader (RenderInput& inputToRead, juce::int64 tailFramesToAdd)
    : input (inputToRead), tailFrames (tailFramesToAdd), inputFrames (input.source->getTotalLength()),
      totalFrames (inputFrames + tailFrames)
{
}

bool InputReader::readNext (Chunk& chunk)
{
    if (position >= totalFrames)
        return false;

    auto numSamples = (int) juce::jmin ((juce::int64) chunk.audio.getNumSamples(), totalFrames - position);
    readFrames (*input.source, chunk.audio, numSamples,
                (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, inputFrames - position));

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
