/*
 * Draws with WendleboxLAF and checks the colours, shapes and fonts that come out. The drawing
 * tests pass a juce::Graphics over a DrawingRecorder to a draw method, then compare the recorded
 * fills, in drawing order, with expected colours and bounds. The accent colour WB::accent is
 * shared, changeable state, so tests that depend on its value set it through an AccentScope, which
 * puts the old one back. The focus test also needs a real desktop window and delivered messages.
 */
#include "GuiTest.h"
#include "LookAndFeel.h"
#include "Palette.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A software renderer that also keeps every shape it fills, with the colour it
// was filled in. Rounded rectangles, strokes and paths all arrive here as paths.
class DrawingRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    struct Fill
    {
        juce::Colour colour;
        juce::Path path;
    };

    DrawingRecorder() : LowLevelGraphicsSoftwareRenderer (juce::Image { juce::Image::ARGB, 200, 100, true }) {}

    // The colour arrives in a call of its own before the shape, so it is kept here until fillPath
    // pairs it with a path.
    void setFill (const juce::FillType& fill) override
    {
        colour = fill.colour;
        LowLevelGraphicsSoftwareRenderer::setFill (fill);
    }

    void fillPath (const juce::Path& path, const juce::AffineTransform& transform) override
    {
        // The copy is transformed so that the recorded bounds are in the renderer's coordinates.
        // The base class gets the untouched path with the transform, since passing it the copy
        // would apply the transform twice.
        fills.push_back ({ colour, path });
        fills.back().path.applyTransform (transform);
        LowLevelGraphicsSoftwareRenderer::fillPath (path, transform);
    }

    std::vector<Fill> fills;

private:
    juce::Colour colour;
};

// The half-pixel origin is fixed, but the size is not reduced here: callers pass width and height
// already less one.
juce::Rectangle<float> insetShape (float width, float height) { return { 0.5f, 0.5f, width, height }; }

// Stroked outlines come from offset curves, so their bounds are exact only to rounding.
void expectNear (juce::Rectangle<float> actual, juce::Rectangle<float> expected)
{
    constexpr auto tolerance = 1.0e-4f;
    EXPECT_NEAR (actual.getX(), expected.getX(), tolerance);
    EXPECT_NEAR (actual.getY(), expected.getY(), tolerance);
    EXPECT_NEAR (actual.getRight(), expected.getRight(), tolerance);
    EXPECT_NEAR (actual.getBottom(), expected.getBottom(), tolerance);
}

std::vector<juce::Point<float>> verticesOf (const juce::Path& path)
{
    std::vector<juce::Point<float>> vertices;

    // Curve and close elements are skipped, so the result describes an outline fully only if it is
    // made of straight lines. The order is that of drawing, and a comparison with a list depends
    // on it.
    for (juce::Path::Iterator it (path); it.next();)
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            vertices.push_back ({ it.x1, it.y1 });

    return vertices;
}

// Sets the shared accent for one scope and restores it even when an ASSERT leaves the test early.
// Declare it before the look-and-feel, so that the accent is in place while that is built.
struct AccentScope
{
    explicit AccentScope (juce::Colour c) : saved (WB::accent) { WB::accent = c; }
    ~AccentScope() { WB::accent = saved; }
    juce::Colour saved;
};
} // namespace

TEST (LookAndFeel, InstallsThePaletteInItsColourTable)
{
    const AccentScope accent { juce::Colour { 0xFFFF8A80u } };
    const WendleboxLAF laf;

    struct Case
    {
        int id;
        juce::uint32 argb;
    };
    const Case cases[] {
        { juce::ResizableWindow::backgroundColourId, 0xFF1E1E1Eu },
        { juce::TextEditor::backgroundColourId, 0xFF252528u },
        { juce::TextEditor::textColourId, 0xFFEEEEEEu },
        { juce::TextEditor::outlineColourId, 0x18FFFFFFu },
        { juce::TextEditor::focusedOutlineColourId, 0xFFFF8A80u },
        { juce::ComboBox::backgroundColourId, 0xFF252528u },
        { juce::ComboBox::textColourId, 0xFFEEEEEEu },
        { juce::ComboBox::outlineColourId, 0x18FFFFFFu },
        { juce::ComboBox::arrowColourId, 0x80EEEEEEu },
        { juce::PopupMenu::backgroundColourId, 0xFF2C2C30u },
        { juce::PopupMenu::textColourId, 0xFFEEEEEEu },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x18FF8A80u },
        { juce::PopupMenu::highlightedTextColourId, 0xFFFF8A80u },
        { juce::ScrollBar::thumbColourId, 0x18FFFFFFu },
        { juce::ScrollBar::trackColourId, 0xFF1E1E1Eu },
        { juce::TextButton::buttonColourId, 0xFF2C2C30u },
        { juce::TextButton::textColourOffId, 0xFFEEEEEEu },
        { juce::TextButton::textColourOnId, 0xFFFF8A80u },
    };

    for (const auto& c : cases)
    {
        // Names the colour ID in hex if a row fails, as the loop would otherwise not tell which
        // one it was.
        SCOPED_TRACE (juce::String::toHexString (c.id).toStdString());
        // Checks that the table has an entry of its own, which the value from findColour alone
        // would not prove.
        EXPECT_TRUE (laf.isColourSpecified (c.id));
        EXPECT_EQ (laf.findColour (c.id).getARGB(), c.argb);
    }

    // The toggled-on fill stays the base scheme's.
    EXPECT_EQ (laf.findColour (juce::TextButton::buttonOnColourId),
               juce::LookAndFeel_V4().findColour (juce::TextButton::buttonOnColourId));
}

TEST (LookAndFeel, ButtonBackgroundFollowsHighlightAndPress)
{
    // As once an editor has opened: the accent is the light magenta.
    const AccentScope accent { juce::Colour { 0xFFEA80FCu } };
    WendleboxLAF laf;

    struct Case
    {
        int width, height;
        bool toggledOn, enabled, highlighted, down;
        // Colours are ARGB with the alpha first. In the rows below, highlighting changes the
        // outline to the accent at alpha 0x66, while a press changes the fill to 0x18FF8A80, which
        // does not follow the accent set above. Both can hold at once, as the fourth row shows.
        juce::uint32 fill, outline;
    };
    const Case cases[] {
        { 80, 24, false, true, false, false, 0xFF252528u, 0x18FFFFFFu },
        { 80, 24, false, true, true, false, 0xFF2C2C30u, 0x66EA80FCu },
        { 80, 24, false, true, false, true, 0x18FF8A80u, 0x18FFFFFFu },
        { 80, 24, false, true, true, true, 0x18FF8A80u, 0x66EA80FCu },
        // Neither the toggle state nor the enabled state changes the look.
        { 80, 24, true, true, false, false, 0xFF252528u, 0x18FFFFFFu },
        { 80, 24, false, false, true, false, 0xFF2C2C30u, 0x66EA80FCu },
        { 1, 1, false, true, false, false, 0xFF252528u, 0x18FFFFFFu },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.width << "x" << c.height << " toggled " << c.toggledOn << " enabled "
                                         << c.enabled << " highlighted " << c.highlighted << " down " << c.down);
        juce::TextButton button { "Go" };
        button.setSize (c.width, c.height);
        button.setToggleState (c.toggledOn, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        // A colour of the button's own is not used either.
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);

        DrawingRecorder recorder;
        juce::Graphics g { recorder };
        // Green is passed as the background and red was set on the button, so either one showing
        // up in the fills would give away a wrong colour source.
        laf.drawButtonBackground (g, button, juce::Colours::green, c.highlighted, c.down);

        // The body comes first, then the outline. This is an ASSERT because the lines below index
        // both entries.
        ASSERT_EQ (recorder.fills.size(), 2u);
        // An 80 x 24 button gives 79 x 23 at (0.5, 0.5), so the body ends at 79.5 and 23.5, and
        // its outline at 79.75 and 23.75. A 1 x 1 button gives an empty shape.
        const auto shape = insetShape ((float) std::max (c.width - 1, 0), (float) std::max (c.height - 1, 0));
        EXPECT_EQ (recorder.fills[0].colour.getARGB(), c.fill);
        expectNear (recorder.fills[0].path.getBounds(), shape);
        EXPECT_EQ (recorder.fills[1].colour.getARGB(), c.outline);
        // A stroke 0.5 thick round the same shape; round an empty shape, nothing.
        expectNear (recorder.fills[1].path.getBounds(), shape.isEmpty() ? shape : shape.expanded (0.25f));
    }
}

TEST (LookAndFeel, ButtonFontIsBoldAndCappedAtTen)
{
    WendleboxLAF laf;
    juce::TextButton button;

    // 0.42 of the button height, at most 10: 20 gives 8.4, while 24 would give 10.08 and 40 would
    // give 16.8, so both are capped. Writing the first as a float product lets the comparison be
    // exact.
    const std::pair<int, float> cases[] { { 20, 0.42f * 20.0f }, { 24, 10.0f }, { 40, 10.0f } };

    for (const auto& [buttonHeight, fontHeight] : cases)
    {
        SCOPED_TRACE (buttonHeight);
        const auto font = laf.getTextButtonFont (button, buttonHeight);
        EXPECT_EQ (font.getHeight(), fontHeight);
        EXPECT_TRUE (font.isBold());
        EXPECT_EQ (font.getTypefaceName(), "Helvetica Neue");
    }
}

TEST (LookAndFeel, ComboBoxIsARoundedBoxWithADownwardArrow)
{
    WendleboxLAF laf;
    juce::ComboBox box;
    box.setSize (100, 24);

    // Both states must pass the same checks, so pressing the box does not change its look.
    for (const auto buttonDown : { false, true })
    {
        SCOPED_TRACE (buttonDown);
        DrawingRecorder recorder;
        juce::Graphics g { recorder };
        laf.drawComboBox (g, 100, 24, buttonDown, 80, 0, 20, 24, box);

        ASSERT_EQ (recorder.fills.size(), 3u);
        EXPECT_EQ (recorder.fills[0].colour, WB::surface);
        EXPECT_EQ (recorder.fills[0].path.getBounds(), (juce::Rectangle<float> { 0.0f, 0.0f, 100.0f, 24.0f }));
        EXPECT_EQ (recorder.fills[1].colour, WB::border);
        EXPECT_EQ (recorder.fills[2].colour, WB::textMuted);

        // The arrow is 8 wide and 4 high with its tip at the bottom, centred on the box's middle
        // height of 12.
        const std::vector<juce::Point<float>> arrow { { 85.0f, 10.0f }, { 93.0f, 10.0f }, { 89.0f, 14.0f } };
        EXPECT_EQ (verticesOf (recorder.fills[2].path), arrow);
    }
}

TEST (LookAndFeel, TextEditorOutlineIsTheSameWithKeyboardFocus)
{
    WendleboxLAF laf;
    juce::TextEditor editor;
    // Red and green stand in for the editor's own outline colours. The drawing must ignore them
    // and use WB::border.
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::red);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::green);
    editor.setBounds (0, 0, 120, 24);

    const auto outline = [&]
    {
        DrawingRecorder recorder;
        juce::Graphics g { recorder };
        laf.drawTextEditorOutline (g, editor.getWidth(), editor.getHeight(), editor);
        // EXPECT rather than ASSERT, because an ASSERT returns without a value and this lambda has
        // to return a Fill.
        EXPECT_EQ (recorder.fills.size(), 1u);
        return recorder.fills.front();
    };

    const auto unfocused = outline();

    // A component can take keyboard focus only when it is showing in a window, so the editor gets
    // one of its own. Focus may arrive later as a message, hence the wait.
    editor.addToDesktop (0);
    editor.setVisible (true);
    editor.grabKeyboardFocus();
    deliverMessagesUntil ([&] { return editor.hasKeyboardFocus (true); });
    // Without this check, a focus that never came would leave the second drawing unfocused, and
    // the test would pass without having tested anything.
    ASSERT_TRUE (editor.hasKeyboardFocus (true));

    const auto focused = outline();

    EXPECT_EQ (unfocused.colour, WB::border);
    EXPECT_EQ (focused.colour, WB::border);
    // A stroke 1.0 thick round (0.5, 0.5, width - 1, height - 1), with focus or without.
    expectNear (unfocused.path.getBounds(), { 0.0f, 0.0f, 120.0f, 24.0f });
    // The stroke reaches 0.5 to each side of its line, so one round (0.5, 0.5, 119, 23) fills
    // exactly 0 to 120 and 0 to 24.
    expectNear (focused.path.getBounds(), { 0.0f, 0.0f, 120.0f, 24.0f });
}

TEST (LookAndFeel, EveryFontRequestGetsTheSamePlainTypeface)
{
    WendleboxLAF laf;
    // Default font options give the typeface that the other requests are measured against. It is
    // checked for a name and for not being bold, as comparing the requests with it would not
    // reveal a wrong reference.
    const auto reference = laf.getTypefaceForFont (juce::FontOptions {});
    ASSERT_NE (reference, nullptr);
    EXPECT_TRUE (reference->getName().isNotEmpty());
    EXPECT_FALSE (reference->getStyle().containsIgnoreCase ("bold"));

    // The requests vary name, height and style, and include a face that should not exist, so a
    // lookup by name or style would show up as a different typeface.
    const juce::FontOptions requests[] {
        { "Helvetica Neue", 30.0f, juce::Font::bold },
        { "Helvetica Neue", 13.0f, juce::Font::plain },
        { juce::Font::getDefaultSerifFontName(), 8.0f, juce::Font::italic },
        { "No Such Face", 12.0f, juce::Font::bold | juce::Font::italic },
    };

    for (const auto& request : requests)
    {
        SCOPED_TRACE (juce::Font (request).toString().toStdString());
        const auto typeface = laf.getTypefaceForFont (request);
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), reference->getName());
        EXPECT_EQ (typeface->getStyle(), reference->getStyle());
    }
}
