// The palette as the plug-in loads it. Nothing in this program opens an
// editor, so the accent still holds its load-time value here.
#include "Palette.h"

#include <gtest/gtest.h>

TEST (Palette, NamedEntriesHoldTheirColours)
{
    const std::pair<const char*, juce::Colour> entries[] {
        { "bg", WB::bg },           { "surface", WB::surface }, { "surfaceRaised", WB::surfaceRaised },
        { "border", WB::border },   { "text", WB::text },       { "textMuted", WB::textMuted },
        { "textDim", WB::textDim }, { "accent", WB::accent },   { "accentBg", WB::accentBg },
        { "error", WB::error },     { "warning", WB::warning },
    };
    // Matched to the entries above by position, so a colour added, removed or moved there needs
    // the same change here. Alpha is the top byte: 0x80EEEEEE is the text colour 0xFFEEEEEE at 128
    // of 255, about half opaque.
    const juce::uint32 argb[] { 0xFF1E1E1Eu, 0xFF252528u, 0xFF2C2C30u, 0x18FFFFFFu, 0xFFEEEEEEu, 0x80EEEEEEu,
                                0x40EEEEEEu, 0xFFFF8A80u, 0x18FF8A80u, 0xFFFF5252u, 0xFFFFCC80u };

    for (size_t i = 0; i < std::size (entries); ++i)
        EXPECT_EQ (entries[i].second.getARGB(), argb[i]) << entries[i].first;
}

TEST (Palette, PastelRowRunsFromTheLoadAccentToTheEditorAccent)
{
    const juce::uint32 argb[] { 0xFFFF8A80u, 0xFFFFCC80u, 0xFFFFFF8Du, 0xFFB9F6CAu,
                                0xFF80D8FFu, 0xFFB388FFu, 0xFFEA80FCu };

    // Fatal on a mismatch, so the loop below, which counts by the row's own size, cannot index
    // past the end of argb.
    ASSERT_EQ (WB::pastel.size(), std::size (argb));
    for (size_t i = 0; i < WB::pastel.size(); ++i)
        EXPECT_EQ (WB::pastel[i].getARGB(), argb[i]) << i;

    // The row's first two colours must stay equal to these named entries, 0xFFFF8A80 and
    // 0xFFFFCC80 in both tests.
    EXPECT_EQ (WB::pastel.front(), WB::accent);
    EXPECT_EQ (WB::pastel[1], WB::warning);
}
