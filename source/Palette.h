#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The named colours the window is painted with. A dark scheme: near-black
// greys, off-white text whose lesser levels only lower the alpha, white
// hairlines at low alpha, and one light accent hue.
namespace WB
{
inline const juce::Colour bg { 0xFF1E1E1Eu };
inline const juce::Colour surface { 0xFF252528u };
inline const juce::Colour surfaceRaised { 0xFF2C2C30u };
inline const juce::Colour border { 0x18FFFFFFu };
inline const juce::Colour text { 0xFFEEEEEEu };
inline const juce::Colour textMuted { 0x80EEEEEEu };
inline const juce::Colour textDim { 0x40EEEEEEu };

// The one writable entry: a single object shared by every source file. Each
// editor sets it when it opens, and it keeps that value from then on.
inline juce::Colour accent { 0xFFFF8A80u };

// Keeps the red tint of the accent the plug-in loads with; it does not follow
// later changes of the accent.
inline const juce::Colour accentBg { 0x18FF8A80u };

inline const juce::Colour error { 0xFFFF5252u };
inline const juce::Colour warning { 0xFFFFCC80u };

inline const std::array<juce::Colour, 7> pastel {
    juce::Colour { 0xFFFF8A80u }, // light red
    juce::Colour { 0xFFFFCC80u }, // light orange
    juce::Colour { 0xFFFFFF8Du }, // light yellow
    juce::Colour { 0xFFB9F6CAu }, // light green
    juce::Colour { 0xFF80D8FFu }, // light blue
    juce::Colour { 0xFFB388FFu }, // light violet
    juce::Colour { 0xFFEA80FCu }, // light magenta, the accent an open editor sets
};
} // namespace WB
