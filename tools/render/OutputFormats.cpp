/*
 * Answers what each output format can hold, and words the answers for messages, from one constant
 * table with a row per format. Lookups go by enum value or by name and return a reference or
 * pointer into that table, so callers share the rows rather than own copies. findLimitPassed
 * brings the rest together: it compares a planned render with a row, takes rate refusals from
 * findRateRefused and adds the row's alternative through withInstead. An empty string means the
 * render fits. Zeros and nulls in a row mark unused slots or absent limits, so each is tested for
 * before use.
 */
#include "OutputFormats.h"

#include <algorithm>
#include <cmath>

#include <sndfile.h>

namespace
{
constexpr SampleDepth floats { 32, true, SF_FORMAT_FLOAT };
constexpr SampleDepth int24 { 24, false, SF_FORMAT_PCM_24 };
constexpr SampleDepth int16 { 16, false, SF_FORMAT_PCM_16 };
// All bits stay 0, so describeDepths skips each entry and gives an empty string for the lossy
// rows.
constexpr std::array<SampleDepth, 3> noDepths {};
// All zeros means unrestricted. findRateRefused looks at the first entry alone to tell, so a
// restricted list has to start with a real rate.
constexpr std::array<int, 9> anyRate {};

// libsndfile's AIFF writer keeps room for the header in the format's 32-bit sizes.
constexpr juce::int64 kAiffMostAudioBytes = 0xfff00000 - 1;
// FLAC's STREAMINFO gives the length in 36 bits.
constexpr juce::int64 kFlacMostFrames = ((juce::int64) 1 << 36) - 1;

// WAV has no size limit: past 4 GiB it is written as RF64 (see OutputFile).
const std::array<OutputFormatInfo, 8> table { {
    { OutputFormat::wav,
      "WAV",
      { "wav", nullptr },
      SF_FORMAT_RF64,
      { floats, int24, int16 },
      0,
      64,
      anyRate,
      0,
      0,
      "" },
    { OutputFormat::aiff,
      "AIFF",
      { "aif", "aiff" },
      SF_FORMAT_AIFF,
      { int24, int16, floats },
      0,
      64,
      anyRate,
      kAiffMostAudioBytes,
      0,
      "write .wav instead" },
    { OutputFormat::flac,
      "FLAC",
      { "flac", nullptr },
      SF_FORMAT_FLAC,
      { int24, int16, {} },
      0,
      8,
      anyRate,
      0,
      kFlacMostFrames,
      "write .wav instead" },
    { OutputFormat::caf, "CAF", { "caf", nullptr }, SF_FORMAT_CAF, { floats, int24, int16 }, 0, 64, anyRate, 0, 0, "" },
    { OutputFormat::w64, "W64", { "w64", nullptr }, SF_FORMAT_W64, { floats, int24, int16 }, 0, 64, anyRate, 0, 0, "" },
    { OutputFormat::vorbis,
      "Ogg Vorbis",
      { "ogg", "oga" },
      SF_FORMAT_OGG,
      noDepths,
      SF_FORMAT_VORBIS,
      64,
      anyRate,
      0,
      0,
      "write .flac or .wav instead" },
    { OutputFormat::opus,
      "Opus",
      { "opus", nullptr },
      SF_FORMAT_OGG,
      noDepths,
      SF_FORMAT_OPUS,
      8,
      { 8000, 12000, 16000, 24000, 48000 },
      0,
      0,
      "write .ogg or .flac instead" },
    { OutputFormat::mp3,
      "MP3",
      { "mp3", nullptr },
      SF_FORMAT_MPEG,
      noDepths,
      SF_FORMAT_MPEG_LAYER_III,
      2,
      { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 },
      0,
      0,
      "write .ogg or .flac instead" },
} };

// libFLAC's streamable subset, which libsndfile's writer keeps to: a frame
// header holds a rate in hertz up to 65535, and in tens of hertz up to 655350.
constexpr double kFlacHighestRate = 655350.0;
constexpr double kFlacHighestRateInHertz = 65535.0;
// libvorbis has encoder settings for rates up to this.
constexpr double kVorbisHighestRate = 200000.0;

// Binary gibibytes to two decimals: 5368709120 bytes reads "5.00 GiB".
juce::String describeGibibytes (juce::int64 bytes) { return juce::String ((double) bytes / (1 << 30), 2) + " GiB"; }

// Skips the zeros that pad a shorter list, such as the last four of Opus's nine entries.
juce::String describeRates (const std::array<int, 9>& rates)
{
    juce::StringArray listed;
    for (const auto rate : rates)
        if (rate > 0)
            listed.add (juce::String (rate));
    return joinList (listed, " or ") + " Hz";
}

// Gives an empty string when the rate is accepted. It expects a whole number, which
// findLimitPassed has checked by then, so the casts to integers drop no fraction.
juce::String findRateRefused (const OutputFormatInfo& info, double rate)
{
    const auto given = juce::String ((juce::int64) rate) + " Hz";

    if (info.onlyRates.front() > 0)
    {
        // For Opus, 48000 is found and passes, while 44100 is refused with the five rates listed.
        const auto held = std::find (info.onlyRates.begin(), info.onlyRates.end(), (int) rate) != info.onlyRates.end();
        return held ? juce::String()
                    : info.name + juce::String (" holds ") + describeRates (info.onlyRates) + ", and IN's is " + given;
    }

    // Above 65535 Hz only multiples of 10 pass: 88200 is accepted, 88201 is refused.
    if (info.format == OutputFormat::flac &&
        (rate > kFlacHighestRate ||
         (rate > kFlacHighestRateInHertz && ! juce::exactlyEqual (std::fmod (rate, 10.0), 0.0))))
        return "FLAC holds rates up to 65535 Hz, and multiples of 10 Hz up to 655350 Hz, and IN's is " + given;

    if (info.format == OutputFormat::vorbis && rate > kVorbisHighestRate)
        return "Ogg Vorbis holds rates up to 200000 Hz, and IN's is " + given;

    return {};
}

juce::String withInstead (const OutputFormatInfo& info, const juce::String& reason)
{
    // Rows without an alternative hold "", and their reason then goes out without a dangling
    // semicolon.
    return juce::String (info.instead).isEmpty() ? reason : reason + "; " + info.instead;
}
} // namespace

juce::String joinList (const juce::StringArray& items, const juce::String& lastSeparator)
{
    // With no items this gives an empty string, and with one the item alone, so no separator
    // appears.
    if (items.size() < 2)
        return items.joinIntoString ("");

    // The last item is held back from the commas: 16000, 24000, 48000 with " or " becomes "16000,
    // 24000 or 48000".
    return items.joinIntoString (", ", 0, items.size() - 1) + lastSeparator + items[items.size() - 1];
}

const std::array<OutputFormatInfo, 8>& outputFormats() { return table; }

// The search result is dereferenced without a check for the end, so every OutputFormat value must
// have a row in the table.
const OutputFormatInfo& infoOf (OutputFormat format)
{
    return *std::find_if (table.begin(), table.end(), [format] (const auto& info) { return info.format == format; });
}

const OutputFormatInfo* findOutputFormat (const juce::String& name)
{
    // The table's names are all lower case, so lowering the argument is enough to make the match
    // ignore case.
    const auto lower = name.toLowerCase();

    for (const auto& info : table)
        for (const auto* n : info.names)
            if (n != nullptr && lower == n)
                return &info;

    return nullptr;
}

juce::String listOutputFormatNames (const juce::String& lastSeparator)
{
    juce::StringArray names;
    for (const auto& info : table)
        for (const auto* n : info.names)
            if (n != nullptr)
                names.add (n);
    return joinList (names, lastSeparator);
}

juce::String describeDepths (const OutputFormatInfo& info)
{
    juce::StringArray integers;
    auto holdsFloats = false;

    for (const auto& depth : info.depths)
    {
        // Floats are tested first because their bits are positive too, and would otherwise be
        // listed as 32-bit integers.
        if (depth.isFloat)
            holdsFloats = true;
        else if (depth.bits > 0)
            integers.add (juce::String (depth.bits) + "-");
    }

    // This sorts as text, turning AIFF's 24, 16 into "16- or 24-". It matches numeric order only
    // while the sizes have equally many digits: "8-" would land last.
    integers.sort (true);
    const auto integerText = integers.isEmpty() ? juce::String() : joinList (integers, " or ") + "bit integers";
    return holdsFloats ? (integerText.isEmpty() ? "32-bit floats" : integerText + " or 32-bit floats") : integerText;
}

bool isLossy (const OutputFormatInfo& info) { return info.lossySubformat != 0; }

// Checks run in a fixed order and the first refusal is the one reported. The whole-number test
// comes before anything that depends on the row, and its message offers no alternative, since
// every format would refuse such a rate.
juce::String findLimitPassed (const OutputFormatInfo& info, int bitsPerSample, double sampleRate, int numChannels,
                              juce::int64 frames)
{
    // libsndfile stores the rate as a whole number, and would round it silently.
    if (! juce::exactlyEqual (sampleRate, std::floor (sampleRate)))
        return juce::String (info.name) + " holds whole-number sample rates, and IN's is " + juce::String (sampleRate) +
               " Hz";

    if (numChannels > info.mostChannels)
        return withInstead (info, juce::String (info.name) + " holds at most " + juce::String (info.mostChannels) +
                                      " channels, and IN has " + juce::String (numChannels));

    if (const auto refused = findRateRefused (info, sampleRate); refused.isNotEmpty())
        return withInstead (info, refused);

    if (info.mostAudioBytes > 0)
    {
        // The product is 64-bit because frames comes first. Stereo at 24 bits takes 2 * 3 = 6
        // bytes a frame, so AIFF's limit of 4293918719 bytes admits 715653119 frames and refuses
        // one more.
        const auto audioBytes = frames * numChannels * (bitsPerSample / 8);

        if (audioBytes > info.mostAudioBytes)
            return withInstead (info, juce::String (info.name) + " holds under 4 GiB of audio, and this render is " +
                                          describeGibibytes (audioBytes));
    }

    if (info.mostFrames > 0 && frames > info.mostFrames)
        return withInstead (info, juce::String (info.name) + " holds at most " + juce::String (info.mostFrames) +
                                      " frames, and this render is " + juce::String (frames));

    return {};
}
