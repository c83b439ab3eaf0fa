#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sndfile.h>

// An open libsndfile handle, closed when it goes.
struct SoundFileCloser
{
    void operator() (SNDFILE* file) const { sf_close (file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

// What a file holds besides its audio that another file can carry: the text
// fields, and the broadcast extension, cue points and instrument (loops among
// them) of the formats that have them. Each is of a bounded size, whatever the
// file claims: libsndfile keeps at most 100 cue points and 16 loops.
struct Metadata
{
    std::vector<std::pair<int, juce::String>> strings; // libsndfile's SF_STR_ kind, and the text
    std::optional<SF_BROADCAST_INFO> broadcast;
    std::optional<SF_CUES> cues;
    std::optional<SF_INSTRUMENT> instrument;
};

Metadata readMetadata (SNDFILE* file);

// Writes what the open file's format holds of the metadata, before any audio.
void writeMetadata (SNDFILE* file, const Metadata& metadata);

// The names of the items of the metadata given that the metadata kept lacks
// or holds otherwise, such as "artist".
juce::StringArray findMissing (const Metadata& given, const Metadata& kept);

// How libsndfile names the file's format: "WAV (Microsoft)", say.
juce::String describeFormat (int format);
