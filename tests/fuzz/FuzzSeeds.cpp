// Writes the fuzzers' starting points: small valid files of every kind that
// vesk-render reads, made with the framework's own writers, and the plug-in's
// saved state with its initial and with changed settings.
//
//     vesk_fuzz_seeds AUDIO_DIRECTORY STATE_DIRECTORY

#include "VeskProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
// A few milliseconds of two tones, so that the files stay within a few kilobytes.
juce::AudioBuffer<float> shortSignal (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> signal (numChannels, numSamples);
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            signal.setSample (channel, i, 0.5f * std::sin (0.05f * (float) ((channel + 1) * i)));
    return signal;
}

// Metadata that makes the framework's WAV and AIFF writers add every chunk
// their readers parse: markers, their labels, notes and regions (WAV `cue ` and
// `LIST`/`adtl`, AIFF `MARK` and `COMT`), loops and instrument settings (`smpl`,
// `inst`, `INST`), broadcast text (`bext`), iXML and aXML, ACID and loop info
// (`acid`, `Trkn`) and RIFF INFO (`LIST`/`INFO`).
juce::StringPairArray metadataOfEveryChunk()
{
    juce::StringPairArray m;
    const auto set = [&m] (const juce::String& key, const juce::String& value) { m.set (key, value); };

    set ("NumCuePoints", "2");
    set ("Cue0Identifier", "1");
    set ("Cue0Offset", "10");
    set ("Cue1Identifier", "2");
    set ("Cue1Offset", "50");
    set ("NumCueLabels", "2");
    set ("CueLabel0Identifier", "1");
    set ("CueLabel0Text", "start");
    set ("CueLabel1Identifier", "2");
    set ("CueLabel1Text", "end");
    set ("NumCueNotes", "1");
    set ("CueNote0Identifier", "1");
    set ("CueNote0TimeStamp", "0");
    set ("CueNote0Text", "a note");
    set ("NumCueRegions", "1");
    set ("CueRegion0Identifier", "2");
    set ("CueRegion0SampleLength", "20");
    set ("CueRegion0Text", "a region");
    set ("NumSampleLoops", "1");
    set ("Loop0Start", "0");
    set ("Loop0End", "50");
    set ("MidiUnityNote", "60");
    set ("LowNote", "0");
    set ("HighNote", "127");
    set (juce::WavAudioFormat::bwavDescription, "a seed");
    set (juce::WavAudioFormat::bwavOriginator, "vesk");
    set (juce::WavAudioFormat::aswgProject, "seeds");
    set (juce::WavAudioFormat::internationalStandardRecordingCode, "AA0000000001");
    set (juce::WavAudioFormat::acidOneShot, "1");
    set (juce::WavAudioFormat::acidBeats, "4");
    set (juce::WavAudioFormat::acidTempo, "120");
    set (juce::WavAudioFormat::tracktionLoopInfo, "<LOOPINFO numBeats=\"4\"/>");
    set (juce::WavAudioFormat::riffInfoArtist, "vesk");
    set (juce::WavAudioFormat::riffInfoComment, "a seed");
    return m;
}

bool writeSeed (const juce::File& file, juce::AudioFormat& format, int numChannels, int numSamples, int bits,
                const juce::StringPairArray& metadata = {})
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), 8000.0, (unsigned int) numChannels, bits, metadata, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (shortSignal (numChannels, numSamples), 0, numSamples);
}

// The framework writes 32-bit WAV samples as floats; the same file with the
// format tag of integer samples is a valid 32-bit integer WAV.
bool makeIntegerWav (const juce::File& floatWav, const juce::File& integerWav)
{
    juce::MemoryBlock bytes;
    if (! floatWav.loadFileAsData (bytes))
        return false;
    const auto text = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    const auto fmt = text.find ("fmt ");
    if (fmt == std::string::npos)
        return false;
    const auto tag = fmt + 8;
    if ((juce::uint8) bytes[tag] == 0xfe) // extensible: the tag sits in the sub-format
        bytes[tag + 24] = 1;
    else
        bytes[tag] = 1;
    return integerWav.replaceWithData (bytes.getData(), bytes.getSize());
}

// The Apple loop chunks the framework's AIFF reader parses but its writer never
// writes (`basc`, `cate`), added to the end of an AIFF file.
bool addAppleLoopChunks (const juce::File& aiffFile)
{
    juce::MemoryOutputStream chunks;
    chunks.write ("basc", 4);
    chunks.writeIntBigEndian (84);
    for (const int field : { 1, 4 })
        chunks.writeIntBigEndian (field); // flags, beats
    for (const int field : { 60, 2, 4, 4, 1 })
        chunks.writeShortBigEndian ((short) field); // root note, key, metre, one-shot
    chunks.writeRepeatedByte (0, 84 - 18);

    chunks.write ("cate", 4);
    chunks.writeIntBigEndian (4 + 50);
    chunks.writeRepeatedByte (0, 4);
    chunks.write ("Drums", 5);
    chunks.writeRepeatedByte (0, 50 - 5);

    juce::MemoryBlock bytes;
    if (! aiffFile.loadFileAsData (bytes))
        return false;
    bytes.append (chunks.getData(), chunks.getDataSize());
    const auto formSize = (juce::uint32) bytes.getSize() - 8;
    for (size_t i = 0; i < 4; ++i)
        bytes[4 + i] = (char) (formSize >> (8 * (3 - i)));
    return aiffFile.replaceWithData (bytes.getData(), bytes.getSize());
}

bool writeState (const juce::File& file, float mix)
{
    VeskProcessor processor;
    processor.mix.store (mix);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return file.replaceWithData (state.getData(), state.getSize());
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "usage: vesk_fuzz_seeds AUDIO_DIRECTORY STATE_DIRECTORY\n";
        return 2;
    }

    const auto directory = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto stateDirectory = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
    directory.createDirectory();
    stateDirectory.createDirectory();

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    const auto ok =
        writeSeed (directory.getChildFile ("mono-8.wav"), wav, 1, 200, 8) &&
        writeSeed (directory.getChildFile ("stereo-16.wav"), wav, 2, 200, 16) &&
        writeSeed (directory.getChildFile ("mono-24.wav"), wav, 1, 300, 24) &&
        writeSeed (directory.getChildFile ("stereo-float.wav"), wav, 2, 100, 32) &&
        writeSeed (directory.getChildFile ("three-channels-16.wav"), wav, 3, 100, 16) &&
        makeIntegerWav (directory.getChildFile ("stereo-float.wav"), directory.getChildFile ("stereo-32.wav")) &&
        writeSeed (directory.getChildFile ("every-chunk-16.wav"), wav, 2, 100, 16, metadataOfEveryChunk()) &&
        writeSeed (directory.getChildFile ("stereo-16.aiff"), aiff, 2, 200, 16) &&
        writeSeed (directory.getChildFile ("every-chunk-16.aiff"), aiff, 2, 100, 16, metadataOfEveryChunk()) &&
        addAppleLoopChunks (directory.getChildFile ("every-chunk-16.aiff")) &&
        writeSeed (directory.getChildFile ("mono-24.aiff"), aiff, 1, 300, 24) &&
        writeSeed (directory.getChildFile ("stereo-16.flac"), flac, 2, 600, 16) &&
        writeSeed (directory.getChildFile ("mono-24.flac"), flac, 1, 600, 24) &&
        writeSeed (directory.getChildFile ("stereo.ogg"), ogg, 2, 800, 16) &&
        writeState (stateDirectory.getChildFile ("initial"), 0.5f) &&
        writeState (stateDirectory.getChildFile ("changed"), 0.33f);

    if (! ok)
    {
        std::cerr << "vesk_fuzz_seeds: cannot write the seeds\n";
        return 1;
    }
    return 0;
}
