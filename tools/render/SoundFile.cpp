#include "SoundFile.h"

#include <array>

namespace
{
struct StringKind
{
    int kind;
    const char* description;
};

constexpr std::array<StringKind, 10> stringKinds { {
    { SF_STR_TITLE, "the title" },
    { SF_STR_ARTIST, "the artist" },
    { SF_STR_ALBUM, "the album" },
    { SF_STR_COMMENT, "the comment" },
    { SF_STR_DATE, "the date" },
    { SF_STR_GENRE, "the genre" },
    { SF_STR_TRACKNUMBER, "the track number" },
    { SF_STR_COPYRIGHT, "the copyright" },
    { SF_STR_SOFTWARE, "the software" },
    { SF_STR_LICENSE, "the licence" },
} };

const char* describeKind (int kind)
{
    for (const auto& k : stringKinds)
        if (k.kind == kind)
            return k.description;
    return "a text field";
}

template <typename Value> std::optional<Value> getStruct (SNDFILE* file, int command)
{
    Value value {};
    if (sf_command (file, command, &value, (int) sizeof (value)) == SF_TRUE)
        return value;
    return {};
}

template <typename Value> bool setStruct (SNDFILE* file, int command, const std::optional<Value>& value)
{
    auto copy = *value;
    return sf_command (file, command, &copy, (int) sizeof (copy)) == SF_TRUE;
}
} // namespace

Metadata readMetadata (SNDFILE* file)
{
    Metadata metadata;

    for (const auto& k : stringKinds)
        if (const auto* text = sf_get_string (file, k.kind); text != nullptr && *text != 0)
            metadata.strings.emplace_back (k.kind, juce::String::fromUTF8 (text));

    metadata.broadcast = getStruct<SF_BROADCAST_INFO> (file, SFC_GET_BROADCAST_INFO);
    metadata.instrument = getStruct<SF_INSTRUMENT> (file, SFC_GET_INSTRUMENT);

    uint32_t cueCount = 0;
    if (sf_command (file, SFC_GET_CUE_COUNT, &cueCount, (int) sizeof (cueCount)) == SF_TRUE && cueCount > 0)
        metadata.cues = getStruct<SF_CUES> (file, SFC_GET_CUE);

    return metadata;
}

juce::StringArray writeMetadata (SNDFILE* file, const Metadata& metadata)
{
    juce::StringArray dropped;

    for (const auto& [kind, text] : metadata.strings)
        if (sf_set_string (file, kind, text.toRawUTF8()) != 0)
            dropped.add (describeKind (kind));

    if (metadata.broadcast.has_value() && ! setStruct (file, SFC_SET_BROADCAST_INFO, metadata.broadcast))
        dropped.add ("the broadcast extension");

    if (metadata.cues.has_value() && ! setStruct (file, SFC_SET_CUE, metadata.cues))
        dropped.add ("the cue points");

    if (metadata.instrument.has_value() && ! setStruct (file, SFC_SET_INSTRUMENT, metadata.instrument))
        dropped.add ("the instrument and its loops");

    return dropped;
}

juce::String describeFormat (int format)
{
    SF_FORMAT_INFO info {};
    info.format = format & SF_FORMAT_TYPEMASK;

    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, (int) sizeof (info)) != 0 || info.name == nullptr)
        return "audio";

    return juce::String::fromUTF8 (info.name);
}
