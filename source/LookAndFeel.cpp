/*
 * Gives JUCE's stock widgets a flat dark look in two ways. The constructor installs palette
 * colours under the framework's colour IDs, for the drawing that is inherited. The draw overrides
 * read the palette directly at each paint instead, so a colour set on a single button or combo box
 * does not reach them.
 */
#include "LookAndFeel.h"

#include "Palette.h"

#include <algorithm>

namespace
{
constexpr float kCornerSize = 4.0f;
} // namespace

WendleboxLAF::WendleboxLAF()
{
    // The accent entries copy the accent as it is now, before the editor that
    // owns this object sets its own.
    setColour (juce::ResizableWindow::backgroundColourId, WB::bg);
    setColour (juce::TextEditor::backgroundColourId, WB::surface);
    setColour (juce::TextEditor::textColourId, WB::text);
    setColour (juce::TextEditor::outlineColourId, WB::border);
    // The accent outlives a window: the first editor copies its starting light red here, a later
    // one in the same process the hue an earlier editor left.
    setColour (juce::TextEditor::focusedOutlineColourId, WB::accent);
    setColour (juce::ComboBox::backgroundColourId, WB::surface);
    setColour (juce::ComboBox::textColourId, WB::text);
    setColour (juce::ComboBox::outlineColourId, WB::border);
    setColour (juce::ComboBox::arrowColourId, WB::textMuted);
    setColour (juce::PopupMenu::backgroundColourId, WB::surfaceRaised);
    setColour (juce::PopupMenu::textColourId, WB::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, WB::accentBg);
    setColour (juce::PopupMenu::highlightedTextColourId, WB::accent);
    setColour (juce::ScrollBar::thumbColourId, WB::border);
    setColour (juce::ScrollBar::trackColourId, WB::bg);
    setColour (juce::TextButton::buttonColourId, WB::surfaceRaised);
    setColour (juce::TextButton::textColourOffId, WB::text);
    setColour (juce::TextButton::textColourOnId, WB::accent);
}

WendleboxLAF::~WendleboxLAF() = default;

// The request is ignored: whatever name, height or style it asks for, the same plain face is
// looked up. A typeface carries no size, so the 13 does not set how tall text is drawn.
juce::Typeface::Ptr WendleboxLAF::getTypefaceForFont (const juce::Font&)
{
    const juce::FontOptions options { typefaceName, 13.0f, juce::Font::plain };

    if (auto typeface = juce::Typeface::createSystemTypefaceFor (juce::Font { options }))
        return typeface;

    // Where the system has no such face, the platform's own sans-serif face
    // stands in, so that no request goes without a typeface.
    return juce::Font::getDefaultTypefaceForFont (
        juce::Font { options.withName (juce::Font::getDefaultSansSerifFontName()) });
}

void WendleboxLAF::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Inset by half a unit so that the hairline falls on whole pixels.
    const juce::Rectangle<float> shape { 0.5f, 0.5f, (float) std::max (button.getWidth() - 1, 0),
                                         (float) std::max (button.getHeight() - 1, 0) };

    // JUCE reports a pressed button as highlighted too, so down is tested first; in the other
    // order the pressed fill would never show.
    const auto fill = shouldDrawButtonAsDown          ? WB::accentBg
                      : shouldDrawButtonAsHighlighted ? WB::surfaceRaised
                                                      : WB::surface;
    g.setColour (fill);
    g.fillRoundedRectangle (shape, kCornerSize);

    // The accent is read afresh here, so the rim follows the editor's hue while the pressed fill
    // keeps its fixed tint.
    g.setColour (shouldDrawButtonAsHighlighted ? WB::accent.withAlpha ((juce::uint8) 0x66) : WB::border);
    g.drawRoundedRectangle (shape, kCornerSize, 0.5f);
}

juce::Font WendleboxLAF::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Grows with the button up to a cap: a height of 20 gives 8.4, while 24 would give 10.08 and
    // is held to 10.
    const auto height = std::min (0.42f * (float) buttonHeight, 10.0f);
    return juce::Font { juce::FontOptions { typefaceName, height, juce::Font::bold } };
}

void WendleboxLAF::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (WB::text);
    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.drawText (button.getButtonText(), button.getLocalBounds().toFloat(), juce::Justification::centred, false);
}

void WendleboxLAF::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    // The same hairline with or without keyboard focus.
    g.setColour (WB::border);
    // The half-unit inset centres the stroke in the edge pixels: at width 100 it runs along 0.5
    // and 99.5 and covers 0 to 1 and 99 to 100.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) (width - 1), (float) (height - 1), kCornerSize, 1.0f);
}

void WendleboxLAF::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int buttonW, int,
                                 juce::ComboBox&)
{
    const juce::Rectangle<float> box { 0.0f, 0.0f, (float) width, (float) height };

    g.setColour (WB::surface);
    g.fillRoundedRectangle (box, kCornerSize);
    g.setColour (WB::border);
    g.drawRoundedRectangle (box, kCornerSize, 0.5f);

    // A small downward triangle centred on the arrow button.
    const auto cx = box.getWidth() - (float) buttonW / 2.0f;
    const auto cy = box.getHeight() / 2.0f;
    juce::Path arrow;
    // A box 120 by 24 with a button 30 wide gives cx 105 and cy 12, so the corners are (100, 10)
    // and (108, 10) and the tip is (104, 14).
    arrow.addTriangle (cx - 5.0f, cy - 2.0f, cx + 3.0f, cy - 2.0f, cx - 1.0f, cy + 2.0f);
    g.setColour (WB::textMuted);
    g.fillPath (arrow);
}
