#pragma once

// Audio files for the tests and the fuzz seeds, written and read through
// libsndfile. A format is libsndfile's own code, a major format and an
// encoding together (SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_OGG |
// SF_FORMAT_VORBIS), so every file it writes can be asked for. Whatever cannot
// be written or read throws, with libsndfile's reason.

#include <juce_audio_basics/juce_audio_basics.h>

#include <sndfile.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Every kind of text that libsndfile keeps in a file, by its SF_STR_* code.
inline constexpr int kTextKinds[] { SF_STR_TITLE, SF_STR_COPYRIGHT, SF_STR_SOFTWARE, SF_STR_ARTIST,      SF_STR_COMMENT,
                                    SF_STR_DATE,  SF_STR_ALBUM,     SF_STR_LICENSE,  SF_STR_TRACKNUMBER, SF_STR_GENRE };

// What a file says besides its samples. Text is UTF-8, by SF_STR_* kind; the
// broadcast extension (`bext`), cue points and instrument with its loops are
// what libsndfile writes to WAV.
struct AudioMetadata
{
    std::map<int, std::string> text;
    std::optional<SF_BROADCAST_INFO> broadcast;
    std::vector<SF_CUE_POINT> cues;
    std::optional<SF_INSTRUMENT> instrument;
};

struct AudioFile
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0; // 0 for encodings other than whole or floating-point samples
    bool isFloat = false;
    juce::String formatName; // libsndfile's name of the major format, "WAV (Microsoft)" and the like
    AudioMetadata metadata;
};

// The sample size of an encoding of whole or floating-point samples; 0 for the
// others (companded, ADPCM, lossy codecs).
inline int bitsPerSampleOf (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 8;
        case SF_FORMAT_PCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
            return 24;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 32;
        case SF_FORMAT_DOUBLE:
            return 64;
        default:
            return 0;
    }
}

inline bool holdsFloats (int format)
{
    const auto encoding = format & SF_FORMAT_SUBMASK;
    return encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE;
}

inline SF_FORMAT_INFO majorFormatInfo (int format)
{
    SF_FORMAT_INFO info {};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) != 0)
        throw std::runtime_error ("libsndfile knows no major format " +
                                  juce::String::toHexString (info.format).toStdString());
    return info;
}

// The name that libsndfile gives the major format, and the extension it suggests ("oga" for Ogg).
inline juce::String majorFormatName (int format) { return majorFormatInfo (format).name; }
inline juce::String extensionOf (int format) { return majorFormatInfo (format).extension; }

struct SoundFileCloser
{
    void operator() (SNDFILE* file) const { sf_close (file); }
};

using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

inline SoundFile openSoundFile (const juce::File& file, int mode, SF_INFO& info)
{
    SoundFile opened (sf_open (file.getFullPathName().toRawUTF8(), mode, &info));
    if (opened == nullptr)
        throw std::runtime_error ("cannot open " + file.getFullPathName().toStdString() + ": " + sf_strerror (nullptr));
    return opened;
}

// A command that answers SF_TRUE when it has done what it was asked.
inline void runCommand (SNDFILE* file, int command, void* data, int size, const char* what)
{
    if (sf_command (file, command, data, size) != SF_TRUE)
        throw std::runtime_error (std::string ("libsndfile would not set the ") + what + ": " + sf_strerror (file));
}

// Before any sample: Ogg and FLAC keep their text in headers that come first.
inline void writeMetadata (SNDFILE* file, const AudioMetadata& metadata)
{
    for (const auto& [kind, value] : metadata.text)
        if (sf_set_string (file, kind, value.c_str()) != 0)
            throw std::runtime_error ("libsndfile would not set text of kind " + std::to_string (kind) + ": " +
                                      sf_strerror (file));

    if (auto broadcast = metadata.broadcast)
        runCommand (file, SFC_SET_BROADCAST_INFO, &*broadcast, sizeof (*broadcast), "broadcast extension");

    if (! metadata.cues.empty())
    {
        SF_CUES cues {};
        if (metadata.cues.size() > std::size (cues.cue_points))
            throw std::runtime_error ("more cue points than libsndfile takes");
        cues.cue_count = (uint32_t) metadata.cues.size();
        std::copy (metadata.cues.begin(), metadata.cues.end(), cues.cue_points);
        runCommand (file, SFC_SET_CUE, &cues, sizeof (cues), "cue points");
    }

    if (auto instrument = metadata.instrument)
        runCommand (file, SFC_SET_INSTRUMENT, &*instrument, sizeof (*instrument), "instrument");
}

inline AudioMetadata readMetadata (SNDFILE* file)
{
    AudioMetadata metadata;

    for (const auto kind : kTextKinds)
        if (const auto* value = sf_get_string (file, kind))
            metadata.text[kind] = value;

    if (SF_BROADCAST_INFO broadcast {};
        sf_command (file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof (broadcast)) == SF_TRUE)
        metadata.broadcast = broadcast;

    if (SF_CUES cues {}; sf_command (file, SFC_GET_CUE, &cues, sizeof (cues)) == SF_TRUE)
        metadata.cues.assign (cues.cue_points,
                              cues.cue_points + std::min<size_t> (cues.cue_count, std::size (cues.cue_points)));

    if (SF_INSTRUMENT instrument {}; sf_command (file, SFC_GET_INSTRUMENT, &instrument, sizeof (instrument)) == SF_TRUE)
        metadata.instrument = instrument;

    return metadata;
}

// A sample as a full-scale 32-bit integer, converted the way the framework's
// writers convert it, of which libsndfile keeps the top bits for a smaller
// size. So no scale or clip of libsndfile's own (its floats become integers by
// 0x7FFF and the like, unclipped) comes between a buffer and an integer file,
// and a file holds exactly what the framework's writers wrote for that buffer.
inline int toFullScaleInteger (float sample)
{
    const double value = sample;
    if (value <= -1.0)
        return std::numeric_limits<int>::min();
    if (value >= 1.0)
        return std::numeric_limits<int>::max();
    return juce::roundToInt (std::numeric_limits<int>::max() * value);
}

// Floating-point files get the floats as they are, every other encoding full-scale integers.
inline void writeSamples (SNDFILE* file, int format, const juce::AudioBuffer<float>& samples)
{
    const auto numChannels = samples.getNumChannels();
    const auto numFrames = samples.getNumSamples();
    const auto interleavedAt = [numChannels] (int frame, int channel)
    { return (size_t) (frame * numChannels + channel); };
    sf_count_t written = 0;

    if (holdsFloats (format))
    {
        std::vector<float> interleaved ((size_t) (numChannels * numFrames));
        for (int channel = 0; channel < numChannels; ++channel)
            for (int frame = 0; frame < numFrames; ++frame)
                interleaved[interleavedAt (frame, channel)] = samples.getSample (channel, frame);
        written = sf_writef_float (file, interleaved.data(), numFrames);
    }
    else
    {
        std::vector<int> interleaved ((size_t) (numChannels * numFrames));
        for (int channel = 0; channel < numChannels; ++channel)
            for (int frame = 0; frame < numFrames; ++frame)
                interleaved[interleavedAt (frame, channel)] = toFullScaleInteger (samples.getSample (channel, frame));
        written = sf_writef_int (file, interleaved.data(), numFrames);
    }

    if (written != numFrames)
        throw std::runtime_error (std::string ("libsndfile wrote only part of the samples: ") + sf_strerror (file));
}

// Whole samples come back scaled by 1/2^(bits-1), as libsndfile normalises them
// by default, and floating-point ones as the file holds them.
inline juce::AudioBuffer<float> readSamples (SNDFILE* file, const SF_INFO& info)
{
    std::vector<float> interleaved ((size_t) (info.frames * info.channels));
    const auto numFrames = (int) sf_readf_float (file, interleaved.data(), info.frames);

    juce::AudioBuffer<float> samples (info.channels, numFrames);
    for (int channel = 0; channel < info.channels; ++channel)
        for (int frame = 0; frame < numFrames; ++frame)
            samples.setSample (channel, frame, interleaved[(size_t) (frame * info.channels + channel)]);
    return samples;
}

// The format is libsndfile's code of a major format and an encoding.
inline void writeAudioFile (const juce::File& file, int format, const juce::AudioBuffer<float>& samples,
                            double sampleRate, const AudioMetadata& metadata = {})
{
    SF_INFO info {};
    info.samplerate = juce::roundToInt (sampleRate);
    info.channels = samples.getNumChannels();
    info.format = format;
    const auto opened = openSoundFile (file, SFM_WRITE, info);
    writeMetadata (opened.get(), metadata);
    writeSamples (opened.get(), format, samples);
}

// By content, as the tool reads, whatever the name.
inline AudioFile readAudioFile (const juce::File& file)
{
    SF_INFO info {};
    const auto opened = openSoundFile (file, SFM_READ, info);

    AudioFile audio;
    audio.samples = readSamples (opened.get(), info);
    audio.sampleRate = info.samplerate;
    audio.bitsPerSample = bitsPerSampleOf (info.format);
    audio.isFloat = holdsFloats (info.format);
    audio.formatName = majorFormatName (info.format);
    audio.metadata = readMetadata (opened.get());
    return audio;
}
