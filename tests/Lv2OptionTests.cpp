// How the framework's LV2 client reads the numbers a host gives among its
// options: the longest block above all, without which it prepares for a guess.
#include <juce_audio_processors/juce_audio_processors.h>
// The framework's own LV2 helpers, the ones its LV2 client is built on.
#include <juce_audio_processors/format_types/juce_LV2Common.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Numbers for URIs: each its place in the list.
std::vector<std::string> uris;

LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == uri)
            return (LV2_URID) i + 1;
    uris.emplace_back (uri);
    return (LV2_URID) uris.size();
}

// Hosts declare an integer at the width of their own integer type, whatever the
// atom type names: Audacity gives its longest block as an Int of eight bytes.
TEST (Lv2Options, IntegersAreReadAtTheWidthTheHostDeclares)
{
    const LV2_URID_Map map { nullptr, mapUri };
    const juce::lv2_shared::NumericAtomParser parser { map };
    const auto intType = mapUri (nullptr, LV2_ATOM__Int), longType = mapUri (nullptr, LV2_ATOM__Long),
               floatType = mapUri (nullptr, LV2_ATOM__Float);

    const int32_t int32 = 4096;
    const int64_t int64 = 1048576;
    const float single = 512.0f;
    const struct
    {
        const char* given;
        LV2_URID type;
        uint32_t size;
        const void* value;
        bool read;
        int64_t expected;
    } options[] {
        { "an Int of four bytes", intType, 4, &int32, true, 4096 },
        { "an Int of eight bytes", intType, 8, &int64, true, 1048576 },
        { "a Long of eight bytes", longType, 8, &int64, true, 1048576 },
        { "a Long of four bytes", longType, 4, &int32, true, 4096 },
        { "a Float", floatType, 4, &single, true, 512 },
        { "an Int of three bytes", intType, 3, &int32, false, 0 },
        { "a Float of eight bytes", floatType, 8, &int64, false, 0 },
    };

    for (const auto& o : options)
    {
        SCOPED_TRACE (o.given);
        const LV2_Options_Option option { LV2_OPTIONS_INSTANCE, 0, 1, o.size, o.type, o.value };
        const auto read = parser.parseNumericOption<int64_t> (&option);
        ASSERT_EQ (read.hasValue(), o.read);
        if (o.read)
        {
            EXPECT_EQ (*read, o.expected);
        }
    }
}
} // namespace
