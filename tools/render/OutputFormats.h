#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The formats OUT can be written in, each with everything that decides what it
// holds: the help text, the command line's checks and the limits checked before
// a render all read this one table.
enum class OutputFormat
{
    wav,
    aiff,
    flac,
    caf,
    w64,
    vorbis,
    opus,
    mp3
};

// A sample size a format holds: integers of that many bits, or 32-bit floats.
struct SampleDepth
{
    int bits = 0; // 0 where unused
    bool isFloat = false;
    int subformat = 0; // libsndfile's
};

struct OutputFormatInfo
{
    OutputFormat format;
    const char* name;                  // as the summary and the messages give it
    std::array<const char*, 2> names;  // --type's names, which are also OUT's extensions
    int majorFormat;                   // libsndfile's
    std::array<SampleDepth, 3> depths; // the first is the default; none for a lossy format
    int lossySubformat;                // 0 for a lossless format
    int mostChannels;
    std::array<int, 9> onlyRates; // the rates it holds where they are few, else all 0
    juce::int64 mostAudioBytes;   // 0 for no limit
    juce::int64 mostFrames;       // 0 for no limit
    const char* instead;          // what to write when a limit is passed
};

const std::array<OutputFormatInfo, 8>& outputFormats();

const OutputFormatInfo& infoOf (OutputFormat format);

// The format that a --type name or an extension (without its point, any case)
// names, or null.
const OutputFormatInfo* findOutputFormat (const juce::String& name);

// The items as a list in words: "a, b" and the last separator, " or c".
juce::String joinList (const juce::StringArray& items, const juce::String& lastSeparator);

// Every name --type takes, as "wav, aif, aiff, ..." for the help and the messages.
juce::String listOutputFormatNames (const juce::String& lastSeparator);

// The depths a format holds, as "16- or 24-bit integers or 32-bit floats".
juce::String describeDepths (const OutputFormatInfo& info);

bool isLossy (const OutputFormatInfo& info);

// Why the format cannot hold a render of this rate, channel count and length at
// this depth, or nothing where it can.
juce::String findLimitPassed (const OutputFormatInfo& info, int bitsPerSample, double sampleRate, int numChannels,
                              juce::int64 frames);
