/*
 * Carries a sound file's descriptive data between libsndfile handles and a Metadata value, and
 * names container formats for messages. A render writes IN's metadata into the new file just after
 * opening it, then reads the finished file back and compares the two, so what was lost is judged
 * by the result and not by libsndfile's return codes. Reading and comparing share one table of
 * text kinds.
 */
#include "SoundFile.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
struct StringKind
{
    int kind;
    const char* description;
};

// The order here is the order in which texts are read, and so written and reported missing. A kind
// left out is never read.
constexpr std::array<StringKind, 10> stringKinds { {
    { SF_STR_TITLE, "title" },
    { SF_STR_ARTIST, "artist" },
    { SF_STR_ALBUM, "album" },
    { SF_STR_COMMENT, "comment" },
    { SF_STR_DATE, "date" },
    { SF_STR_GENRE, "genre" },
    { SF_STR_TRACKNUMBER, "track number" },
    { SF_STR_COPYRIGHT, "copyright" },
    { SF_STR_SOFTWARE, "software" },
    { SF_STR_LICENSE, "licence" },
} };

const char* describeKind (int kind)
{
    for (const auto& k : stringKinds)
        if (k.kind == kind)
            return k.description;
    return "a text field";
}

// A file's text as UTF-8 where it is that, and else byte by byte as Latin-1,
// which older writers used: the framework's UTF-8 reading trusts its input to
// be valid, and writes past its buffer where it is not.
juce::String readText (const char* text)
{
    const auto length = (int) std::strlen (text);

    if (juce::CharPointer_UTF8::isValidString (text, length))
        return juce::String::fromUTF8 (text, length);

    juce::String latin1;
    // Going through unsigned char keeps bytes above 127 positive where char is signed: 0xE9
    // becomes U+00E9.
    for (int i = 0; i < length; ++i)
        latin1 += (juce::juce_wchar) (unsigned char) text[i];
    return latin1;
}

// Value must be the very struct the command fills, since its size is passed along.
template <typename Value> std::optional<Value> getStruct (SNDFILE* file, int command)
{
    Value value {};
    if (sf_command (file, command, &value, (int) sizeof (value)) == SF_TRUE)
        return value;
    return {};
}

// The value must be present, as it is dereferenced unchecked. The copy is there because sf_command
// takes a non-const pointer.
template <typename Value> void setStruct (SNDFILE* file, int command, const std::optional<Value>& value)
{
    auto copy = *value;
    sf_command (file, command, &copy, (int) sizeof (copy));
}
} // namespace

Metadata readMetadata (SNDFILE* file)
{
    Metadata metadata;

    // An empty text counts as absent, so it is neither carried over nor reported missing.
    for (const auto& k : stringKinds)
        if (const auto* text = sf_get_string (file, k.kind); text != nullptr && *text != 0)
            metadata.strings.emplace_back (k.kind, readText (text));

    metadata.broadcast = getStruct<SF_BROADCAST_INFO> (file, SFC_GET_BROADCAST_INFO);
    metadata.instrument = getStruct<SF_INSTRUMENT> (file, SFC_GET_INSTRUMENT);

    uint32_t cueCount = 0;
    if (sf_command (file, SFC_GET_CUE_COUNT, &cueCount, (int) sizeof (cueCount)) == SF_TRUE && cueCount > 0)
        metadata.cues = getStruct<SF_CUES> (file, SFC_GET_CUE);

    return metadata;
}

void writeMetadata (SNDFILE* file, const Metadata& metadata)
{
    // What the format refuses is found when the finished file is read back:
    // libsndfile takes some items it then does not write.
    for (const auto& [kind, text] : metadata.strings)
        sf_set_string (file, kind, text.toRawUTF8());

    if (metadata.broadcast.has_value())
        setStruct (file, SFC_SET_BROADCAST_INFO, metadata.broadcast);

    if (metadata.cues.has_value())
        setStruct (file, SFC_SET_CUE, metadata.cues);

    if (metadata.instrument.has_value())
        setStruct (file, SFC_SET_INSTRUMENT, metadata.instrument);
}

// Texts must match in kind and content, so a title that comes back altered is listed as missing;
// the three structs are compared by presence alone.
juce::StringArray findMissing (const Metadata& given, const Metadata& kept)
{
    juce::StringArray missing;

    for (const auto& item : given.strings)
        if (std::find (kept.strings.begin(), kept.strings.end(), item) == kept.strings.end())
            missing.add (describeKind (item.first));

    if (given.broadcast.has_value() && ! kept.broadcast.has_value())
        missing.add ("broadcast extension");

    if (given.cues.has_value() && ! kept.cues.has_value())
        missing.add ("cue points");

    if (given.instrument.has_value() && ! kept.instrument.has_value())
        missing.add ("instrument and loops");

    return missing;
}

juce::String describeFormat (int format)
{
    SF_FORMAT_INFO info {};
    info.format = format & SF_FORMAT_TYPEMASK;

    // This command returns 0 on success, unlike the SF_TRUE that getStruct tests for. It asks
    // about the library, so it needs no open file.
    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, (int) sizeof (info)) != 0 || info.name == nullptr)
        return "audio";

    return juce::String::fromUTF8 (info.name);
}
