// Writes the fuzzers' starting points: small valid files of every kind that
// libsndfile reads and writes, made with it through the test suite's helpers
// (with the WAV and AIFF chunks that it reads but never writes added by hand),
// and the plug-in's saved state with its initial and with changed settings.
//
//     vesk_fuzz_seeds AUDIO_DIRECTORY STATE_DIRECTORY

#include "SoundFiles.h"
#include "VeskProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>

namespace
{
constexpr double kSeedRate = 8000.0;

// A few milliseconds of two tones, so that the files stay within a few kilobytes.
juce::AudioBuffer<float> shortSignal (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> signal (numChannels, numSamples);
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            signal.setSample (channel, i, 0.5f * std::sin (0.05f * (float) ((channel + 1) * i)));
    return signal;
}

// Text into a fixed field of libsndfile's structures, cut to the field; a
// field that it fills needs no terminating zero.
template <size_t size> void putText (char (&field)[size], std::string_view text)
{
    std::memcpy (field, text.data(), std::min (size, text.size()));
}

// The id of the chunk that a WAV cue point lies in, as the file holds it.
constexpr int32_t kDataChunkId = 'd' | 'a' << 8 | 't' << 16 | 'a' << 24;

// Text of every kind (WAV's `LIST`/`INFO`, AIFF's text chunks), and for WAV the
// other chunks libsndfile writes: broadcast text (`bext`), cue points (`cue `)
// and the instrument with its loop (`smpl`). Its AIFF writer takes the last two
// and writes nothing of them, and refuses the first.
AudioMetadata metadataOfEveryChunk()
{
    AudioMetadata m;
    for (const auto kind : kTextKinds)
        m.text[kind] = "seed text " + std::to_string (kind);

    SF_BROADCAST_INFO bext {};
    putText (bext.description, "a seed");
    putText (bext.originator, "vesk");
    putText (bext.origination_date, "2025-01-01");
    putText (bext.origination_time, "12:00:00");
    bext.version = 2;
    putText (bext.coding_history, "A=PCM,F=8000,W=16,M=stereo\r\n");
    bext.coding_history_size = (uint32_t) std::strlen (bext.coding_history);
    m.broadcast = bext;

    for (const int identifier : { 1, 2 })
    {
        SF_CUE_POINT cue {};
        cue.indx = identifier;
        cue.position = (uint32_t) (identifier * 40);
        cue.fcc_chunk = kDataChunkId;
        cue.sample_offset = cue.position;
        putText (cue.name, identifier == 1 ? "start" : "end");
        m.cues.push_back (cue);
    }

    // Filled in place: GCC 12 at -O3 zeroed the keys and loop of a filled copy.
    auto& instrument = m.instrument.emplace();
    instrument.gain = 1;
    instrument.basenote = 60;
    instrument.velocity_lo = 1;
    instrument.velocity_hi = 127;
    instrument.key_hi = 127;
    instrument.loop_count = 1;
    instrument.loops[0].mode = SF_LOOP_FORWARD;
    instrument.loops[0].end = 50;
    return m;
}

AudioMetadata metadataOfEveryAiffChunk()
{
    auto m = metadataOfEveryChunk();
    m.broadcast.reset();
    return m;
}

struct Seed
{
    const char* name;
    int format; // libsndfile's
    int numChannels;
    int numFrames;
    AudioMetadata metadata = {};
};

// Every container, and in WAV and AIFF every encoding, with a few hundred
// frames each: lossy codecs need more of them for a frame or page of their own.
const Seed seeds[] {
    { "mono-8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 200 },
    { "stereo-16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 200 },
    { "mono-24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 300 },
    { "stereo-32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 100 },
    { "stereo-float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 100 },
    { "stereo-double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, 100 },
    { "mono-ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 300 },
    { "mono-alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, 300 },
    { "stereo-ima-adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 600 },
    { "stereo-ms-adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2, 600 },
    { "three-channels-16.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 3, 100 },
    { "three-channels-float.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 3, 100 },
    { "every-chunk-16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 100, metadataOfEveryChunk() },
    { "stereo-16.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 200 },
    { "stereo-16.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, 200 },
    { "stereo-16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 200 },
    { "mono-24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 300 },
    { "every-chunk-16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 100, metadataOfEveryAiffChunk() },
    // libsndfile writes AIFF of these encodings as AIFF-C.
    { "stereo-float.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2, 100 },
    { "mono-ulaw.aifc", SF_FORMAT_AIFF | SF_FORMAT_ULAW, 1, 300 },
    { "mono-alaw.aifc", SF_FORMAT_AIFF | SF_FORMAT_ALAW, 1, 300 },
    { "stereo-16.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, 200 },
    { "stereo-16.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, 200 },
    { "stereo-16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 600 },
    { "mono-24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 600 },
    { "stereo.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 800 },
    { "stereo.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 800 },
    { "stereo.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 1200 },
};

void replaceWithData (const juce::File& file, const juce::MemoryBlock& bytes)
{
    if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
}

// RIFF's chunks give their sizes little-endian, AIFF's big-endian.
enum class ByteOrder
{
    little,
    big
};

void writeInt (juce::MemoryOutputStream& out, int value, ByteOrder order)
{
    order == ByteOrder::little ? out.writeInt (value) : out.writeIntBigEndian (value);
}

void writeShort (juce::MemoryOutputStream& out, int value, ByteOrder order)
{
    order == ByteOrder::little ? out.writeShort ((short) value) : out.writeShortBigEndian ((short) value);
}

// A chunk of the id and body given, padded to an even length as both
// containers require.
void writeChunk (juce::MemoryOutputStream& out, const char* id, const juce::MemoryOutputStream& body, ByteOrder order)
{
    out.write (id, 4);
    writeInt (out, (int) body.getDataSize(), order);
    out << body;
    if (body.getDataSize() % 2 != 0)
        out.writeByte (0);
}

void writeText (juce::MemoryOutputStream& out, std::string_view text) { out.write (text.data(), text.size()); }

// Text with its terminating zero, as RIFF's label and note chunks hold it.
void writeZeroTerminated (juce::MemoryOutputStream& out, std::string_view text)
{
    writeText (out, text);
    out.writeByte (0);
}

// Text with its length in front, padded to an even length, as AIFF's markers hold it.
void writePascalString (juce::MemoryOutputStream& out, std::string_view text)
{
    out.writeByte ((char) text.size());
    writeText (out, text);
    if (text.size() % 2 == 0)
        out.writeByte (0);
}

// Adds the chunks to the end of a WAV or AIFF file, after its audio as
// writers that finish the audio first put them, and sets the size of the
// file's outer chunk to match.
void appendChunks (const juce::File& file, const juce::MemoryOutputStream& chunks, ByteOrder order)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        throw std::runtime_error ("cannot read " + file.getFullPathName().toStdString());
    bytes.append (chunks.getData(), chunks.getDataSize());
    const auto outerSize = (juce::uint32) bytes.getSize() - 8;
    for (size_t i = 0; i < 4; ++i)
        bytes[4 + i] = (char) (outerSize >> (8 * (order == ByteOrder::little ? i : 3 - i)));
    replaceWithData (file, bytes);
}

// The cue points' labels, note and region (`LIST`/`adtl`: `labl`, `note`,
// `ltxt`), which libsndfile writes none of.
void writeAssociatedDataList (juce::MemoryOutputStream& out)
{
    constexpr auto order = ByteOrder::little;
    juce::MemoryOutputStream list;
    writeText (list, "adtl");

    for (const auto& [identifier, name] : { std::pair (1, "start"), std::pair (2, "end") })
    {
        juce::MemoryOutputStream label;
        writeInt (label, identifier, order);
        writeZeroTerminated (label, name);
        writeChunk (list, "labl", label, order);
    }

    juce::MemoryOutputStream note;
    writeInt (note, 1, order);
    writeZeroTerminated (note, "a note");
    writeChunk (list, "note", note, order);

    juce::MemoryOutputStream region;
    writeInt (region, 2, order);  // cue point
    writeInt (region, 20, order); // frames
    writeText (region, "rgn ");
    for (const int field : { 0, 0, 0, 0 }) // country, language, dialect, code page
        writeShort (region, field, order);
    writeZeroTerminated (region, "a region");
    writeChunk (list, "ltxt", region, order);

    writeChunk (out, "LIST", list, order);
}

// The WAV chunks that readers parse but libsndfile never writes: the cue
// points' labels, the instrument's key range (`inst`), ACID loop information
// (`acid`), radio traffic data (`cart`) and the XML of iXML, aXML and loop
// information (`iXML`, `axml`, `Trkn`).
void addWavChunks (const juce::File& wavFile)
{
    constexpr auto order = ByteOrder::little;
    juce::MemoryOutputStream chunks;
    writeAssociatedDataList (chunks);

    juce::MemoryOutputStream instrument;
    for (const int field : { 60, 0, 0, 0, 127, 1, 127 }) // note, detune, gain, keys, velocities
        instrument.writeByte ((char) field);
    writeChunk (chunks, "inst", instrument, order);

    juce::MemoryOutputStream acid;
    writeInt (acid, 0x01, order);     // one-shot
    writeShort (acid, 60, order);     // root note
    writeShort (acid, 0x8000, order); // two fields of no known meaning, as writers leave them
    acid.writeFloat (0.0f);
    writeInt (acid, 4, order);   // beats
    writeShort (acid, 4, order); // metre's denominator, then its numerator
    writeShort (acid, 4, order);
    acid.writeFloat (120.0f); // tempo
    writeChunk (chunks, "acid", acid, order);

    // The fixed fields (2048 bytes) and a tag's text after them.
    juce::MemoryOutputStream cart;
    writeText (cart, "0101");
    for (const auto* field : { "a seed", "vesk", "cut 1" })
    {
        writeText (cart, field);
        cart.writeRepeatedByte (0, 64 - std::strlen (field));
    }
    cart.writeRepeatedByte (0, 2048 - (4 + 3 * 64));
    writeText (cart, "<tag/>\r\n");
    writeChunk (chunks, "cart", cart, order);

    for (const auto& [id, xml] : { std::pair ("iXML", "<BWFXML><PROJECT>seeds</PROJECT></BWFXML>"),
                                   std::pair ("axml", "<ebuCoreMain><title>a seed</title></ebuCoreMain>"),
                                   std::pair ("Trkn", "<LOOPINFO numBeats=\"4\"/>") })
    {
        juce::MemoryOutputStream text;
        writeText (text, xml);
        writeChunk (chunks, id, text, order);
    }

    appendChunks (wavFile, chunks, order);
}

// The AIFF chunks that readers parse but libsndfile never writes: markers
// (`MARK`), comments on them (`COMT`), the instrument with its loops between
// them (`INST`), and Apple loop information (`basc`, `cate`).
void addAiffChunks (const juce::File& aiffFile)
{
    constexpr auto order = ByteOrder::big;
    juce::MemoryOutputStream chunks;

    juce::MemoryOutputStream markers;
    writeShort (markers, 2, order);
    for (const auto& [identifier, position, name] : { std::tuple (1, 0, "start"), std::tuple (2, 50, "end") })
    {
        writeShort (markers, identifier, order);
        writeInt (markers, position, order);
        writePascalString (markers, name);
    }
    writeChunk (chunks, "MARK", markers, order);

    juce::MemoryOutputStream comments;
    writeShort (comments, 1, order);
    writeInt (comments, 0, order);   // time stamp
    writeShort (comments, 1, order); // marker
    writeShort (comments, 9, order);
    writeText (comments, "a comment");
    comments.writeByte (0);
    writeChunk (chunks, "COMT", comments, order);

    juce::MemoryOutputStream instrument;
    for (const int field : { 60, 0, 0, 127, 1, 127 }) // note, detune, keys, velocities
        instrument.writeByte ((char) field);
    writeShort (instrument, 0, order);           // gain
    for (const int field : { 1, 1, 2, 0, 0, 0 }) // sustain loop forward from marker 1 to 2, no release loop
        writeShort (instrument, field, order);
    writeChunk (chunks, "INST", instrument, order);

    juce::MemoryOutputStream beats;
    for (const int field : { 1, 4 })
        writeInt (beats, field, order); // flags, beats
    for (const int field : { 60, 2, 4, 4, 1 })
        writeShort (beats, field, order); // root note, key, metre, one-shot
    beats.writeRepeatedByte (0, 84 - 18);
    writeChunk (chunks, "basc", beats, order);

    juce::MemoryOutputStream category;
    category.writeRepeatedByte (0, 4);
    writeText (category, "Drums");
    category.writeRepeatedByte (0, 50 - 5);
    writeChunk (chunks, "cate", category, order);

    appendChunks (aiffFile, chunks, order);
}

void writeState (const juce::File& file, float mix)
{
    VeskProcessor processor;
    processor.setting (&VoiceSettings::mix).store (mix);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    replaceWithData (file, state);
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

    try
    {
        for (const auto& seed : seeds)
            writeAudioFile (directory.getChildFile (seed.name), seed.format,
                            shortSignal (seed.numChannels, seed.numFrames), kSeedRate, seed.metadata);
        addWavChunks (directory.getChildFile ("every-chunk-16.wav"));
        addAiffChunks (directory.getChildFile ("every-chunk-16.aiff"));
        writeState (stateDirectory.getChildFile ("initial"), 0.5f);
        writeState (stateDirectory.getChildFile ("changed"), 0.33f);
    }
    catch (const std::exception& failure)
    {
        std::cerr << "vesk_fuzz_seeds: cannot write the seeds: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
