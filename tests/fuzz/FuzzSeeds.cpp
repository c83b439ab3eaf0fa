// Writes the fuzzers' starting points: small valid files of every kind that
// libsndfile reads and writes, made with it through the test suite's helpers,
// and the plug-in's saved state with its initial and with changed settings.
//
//     vesk_fuzz_seeds AUDIO_DIRECTORY STATE_DIRECTORY

#include "SoundFiles.h"
#include "VeskProcessor.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string_view>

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

// The Apple loop chunks that readers parse (`basc`, `cate`) but libsndfile
// never writes, added to the end of an AIFF file.
void addAppleLoopChunks (const juce::File& aiffFile)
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
        throw std::runtime_error ("cannot read " + aiffFile.getFullPathName().toStdString());
    bytes.append (chunks.getData(), chunks.getDataSize());
    const auto formSize = (juce::uint32) bytes.getSize() - 8;
    for (size_t i = 0; i < 4; ++i)
        bytes[4 + i] = (char) (formSize >> (8 * (3 - i)));
    replaceWithData (aiffFile, bytes);
}

void writeState (const juce::File& file, float mix)
{
    VeskProcessor processor;
    processor.mix.store (mix);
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
        addAppleLoopChunks (directory.getChildFile ("every-chunk-16.aiff"));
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
