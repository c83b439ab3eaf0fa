/*
 * Checks the plug-in's window by building a processor and its editor directly, then reading
 * component bounds, colours, snapshots and values. The controlCases table ties the tests together:
 * a row's caption finds the knob on screen, and its accessor reaches the atomic setting that knob
 * should show and change. Values are checked in both directions, from processor to knob on opening
 * or loading a state, and from knob to processor on turning or typing. An editor has to be closed
 * before its processor is destroyed, so tests declare the processor first. WB::accent is shared by
 * the whole process and opening an editor changes it, which the last test depends on.
 */
#include "GuiTest.h"
#include "Palette.h"
#include "ProcessLocale.h"
#include "VeskEditor.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{
using Setting = std::atomic<float>& (*) (VeskProcessor&);

// The ten controls as a user meets them: caption, range, step, what it shows
// with the processor's initial settings, and a setting it can hold instead.
struct ControlCase
{
    // The caption is also the lookup key: tests pass it to findControl, so it has to match the
    // text in the window exactly.
    const char* caption;
    double minimum, maximum, step;
    // A plain function pointer is enough because the lambdas in the table capture nothing. It
    // returns a reference, so one accessor serves for both reading and storing.
    Setting setting;
    // Compared as text, so the number of decimals counts: "0.60" passes where "0.6" would not.
    const char* shownInitially;
    float changed;
};

// Row order matters, because allSettings, expectSettings and the write test match values to rows
// by index. Each changed value differs from the initial one, so a knob that does nothing is
// noticed, and several sit on a range limit, such as 16 and 1 for REPEATS.
const ControlCase controlCases[] {
    { "VESK 1 REPEATS", 1.0, 16.0, 1.0,
      [] (VeskProcessor& p) -> std::atomic<float>& { return p.setting (&VoiceSettings::repeats, 0); }, "4", 9.0f },
    { "VESK 1 DECAY", 0.0, 0.95, 0.01,
      [] (VeskProcessor& p) -> std::atomic<float>& { return p.setting (&VoiceSettings::decay, 0); }, "0.60", 0.73f },
    { "VESK 1 PITCH", -12.0, 12.0, 1.0,
      [] (VeskProcessor& p) -> std::atomic<float>& { return p.setting (&VoiceSettings::pitch, 0); }, "0", -7.0f },
    { "VESK 2 REPEATS", 1.0, 16.0, 1.0,
      [] (VeskProcessor& p) -> std::atomic<float>& { return p.setting (&VoiceSettings::repeats, 1); }, "4", 16.0f },
    { "VESK 2 DECAY", 0.0, 0.95, 0.01,
      [] (VeskProcessor& p) -> std::atomic<float>& { return p.setting (&VoiceSettings::decay, 1); }, "0.50", 0.95f },
    { "VESK 2 PITCH", -12.0, 12.0, 1.0,
      [] (VeskProcessor& p) -> std::atomic<float>& { return p.setting (&VoiceSettings::pitch, 1); }, "3", 12.0f },
    { "VESK 3 REPEATS", 1.0, 16.0, 1.0,
      [] (VeskProcessor& p) -> std::atomic<float>& { return p.setting (&VoiceSettings::repeats, 2); }, "4", 1.0f },
    { "VESK 3 DECAY", 0.0, 0.95, 0.01,
      [] (VeskProcessor& p) -> std::atomic<float>& { return p.setting (&VoiceSettings::decay, 2); }, "0.40", 0.0f },
    { "VESK 3 PITCH", -12.0, 12.0, 1.0,
      [] (VeskProcessor& p) -> std::atomic<float>& { return p.setting (&VoiceSettings::pitch, 2); }, "-2", -12.0f },
    { "MIX", 0.0, 1.0, 0.01, [] (VeskProcessor& p) -> std::atomic<float>& { return p.setting (&VoiceSettings::mix); },
      "0.50", 0.8f },
};

// Relaxed order suffices, as a test looks at the value alone and draws no conclusion about other
// memory from it.
float read (const std::atomic<float>& setting) { return setting.load (std::memory_order_relaxed); }

// Takes a snapshot in table order, so element i belongs to controlCases[i]; for example, index 2
// is VESK 1 PITCH and index 9 is MIX.
std::vector<float> allSettings (VeskProcessor& processor)
{
    std::vector<float> values;
    for (const auto& c : controlCases)
        values.push_back (read (c.setting (processor)));
    return values;
}

// Exact: a write-back of a snapped value changes only the last bits, so the
// message shows them.
void expectSettings (const std::vector<float>& actual, const std::vector<float>& expected)
{
    // Guards the indexing below. An ASSERT in a helper returns from the helper only, so the
    // calling test carries on after a failure here.
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_EQ (actual[i], expected[i])
            << controlCases[i].caption << std::setprecision (9) << ": " << actual[i] << " instead of " << expected[i];
}

// Opens and, when it goes, closes the window as the host's wrapper does: the
// processor hears that its editor is going before the editor is deleted.
struct CloseEditor
{
    void operator() (juce::AudioProcessorEditor* editor) const
    {
        // This makes the processor forget its active editor. Without it, the next
        // createEditorIfNeeded would hand back a pointer to the deleted one.
        editor->processor.editorBeingDeleted (editor);
        delete editor;
    }
};

using OpenEditor = std::unique_ptr<juce::AudioProcessorEditor, CloseEditor>;

// createEditorIfNeeded returns the existing editor while one is open, so hold only one OpenEditor
// per processor at a time; two would delete the same object.
OpenEditor openEditor (VeskProcessor& processor) { return OpenEditor { processor.createEditorIfNeeded() }; }

// The slider keeps its value box as a private child, so it is found by type among the children.
// Being a reference, the result cannot be null, and a missing box throws, which fails the test.
juce::Label& valueBoxOf (juce::Slider& knob)
{
    for (auto* child : knob.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            return *box;

    throw std::runtime_error ("the control has no value box");
}

// What typing into the value box and pressing return does.
void typeIntoValueBox (juce::Slider& knob, const juce::String& text)
{
    auto& box = valueBoxOf (knob);
    // The label has no text editor until this call creates one, so getCurrentTextEditor is null
    // before it.
    box.showEditor();
    ASSERT_NE (box.getCurrentTextEditor(), nullptr);
    // With false no change message is sent for the text itself; the value is taken over when the
    // box closes.
    box.getCurrentTextEditor()->setText (text, false);
    // The argument says whether to discard what was typed. False keeps it, so the label reports
    // the new text and the slider parses, limits and snaps it.
    box.hideEditor (false);
}

// Relies on the title being the editor's first child, which is also the rearmost one; adding a
// component before it makes this throw or return another label.
juce::Label& titleOf (juce::Component& editor)
{
    auto* title = dynamic_cast<juce::Label*> (editor.getChildComponent (0));
    if (title == nullptr)
        throw std::runtime_error ("the first child is not the title");
    return *title;
}

// Every label in the window: the title, the captions and the value boxes.
std::vector<juce::Label*> allLabels (juce::Component& editor)
{
    // Only direct children are visited. A value box is a grandchild, held by its slider, so it is
    // reached through valueBoxOf.
    std::vector<juce::Label*> labels;
    for (auto* child : editor.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child))
            labels.push_back (label);
        else if (auto* knob = dynamic_cast<juce::Slider*> (child))
            labels.push_back (&valueBoxOf (*knob));
    }
    return labels;
}

// Allows for rounding in blended colours, channel by channel. Alpha has no tolerance, because a
// painted pixel of the window has to be fully opaque.
void expectClose (juce::Colour actual, juce::Colour expected, int tolerance)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << actual.toDisplayString (true);
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << actual.toDisplayString (true);
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << actual.toDisplayString (true);
    EXPECT_EQ (actual.getAlpha(), 0xFF);
}
} // namespace

TEST (VeskEditor, OpensAt680x420AndResizesBetweenItsLimits)
{
    VeskProcessor processor;
    const auto editor = openEditor (processor);

    EXPECT_EQ (editor->getWidth(), 680);
    EXPECT_EQ (editor->getHeight(), 420);
    EXPECT_TRUE (editor->isResizable());

    // Children are ordered from back to front, so the last index is the frontmost component. The
    // cast gives null if something else has been added in front of the resizer.
    auto* corner =
        dynamic_cast<juce::ResizableCornerComponent*> (editor->getChildComponent (editor->getNumChildComponents() - 1));
    ASSERT_NE (corner, nullptr) << "the corner resizer is in front of everything";
    EXPECT_TRUE (corner->isVisible());

    struct Case
    {
        int requestedWidth, requestedHeight, width, height;
    };
    // Covers both dimensions too small, both too large, and sizes already allowed. 480x700 pairs
    // the smallest width with the greatest height, so a fixed aspect ratio would fail here.
    const Case cases[] {
        { 100, 100, 480, 300 }, { 2000, 2000, 1200, 700 }, { 480, 700, 480, 700 }, { 900, 500, 900, 500 }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.requestedWidth << "x" << c.requestedHeight);
        editor->setSize (c.requestedWidth, c.requestedHeight);
        // setSize alone does not consult the limits; this call applies them to the current bounds.
        // A request for 100x100 is therefore 100x100 for a moment and then becomes 480x300.
        editor->getConstrainer()->checkComponentBounds (editor.get());
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        // The resizer has to follow the limited size, not the requested one, or it would lie
        // outside the window or away from its corner.
        EXPECT_EQ (corner->getRight(), c.width);
        EXPECT_EQ (corner->getBottom(), c.height);
    }
}

TEST (VeskEditor, EverythingFitsAtEveryAllowedSize)
{
    VeskProcessor processor;
    const auto editor = openEditor (processor);

    // Both limits and the opening size, plus a tall and a wide shape, so that height and width
    // each get a turn at restricting the knob size.
    const std::pair<int, int> sizes[] { { 480, 300 }, { 680, 420 }, { 680, 640 }, { 1000, 500 }, { 1200, 700 } };

    for (const auto& [width, height] : sizes)
    {
        SCOPED_TRACE (testing::Message() << width << "x" << height);
        editor->setSize (width, height);

        // Starting with the title puts it into the overlap check as well, not just the controls.
        std::vector<juce::Rectangle<int>> placed { titleOf (*editor).getBounds() };
        // Starts at the opposite extremes, so the first knob replaces both values.
        auto gridLeft = width;
        auto gridRight = 0;

        for (const auto& c : controlCases)
        {
            SCOPED_TRACE (c.caption);
            const auto control = findControl (*editor, c.caption);
            const auto knob = control.knob.getBounds();
            const auto caption = control.caption.getBounds();

            EXPECT_GT (knob.getWidth(), 40) << "room for the value box";
            // The knob's bounds include its value box, so the whole component is square, not just
            // the dial.
            EXPECT_EQ (knob.getWidth(), knob.getHeight());
            EXPECT_TRUE (editor->getLocalBounds().contains (knob)) << knob.toString();
            EXPECT_TRUE (editor->getLocalBounds().contains (caption)) << caption.toString();
            EXPECT_GE (knob.getY(), 40) << "below the header";

            // Directly under its own knob, as wide as the knob.
            EXPECT_EQ (caption.getX(), knob.getX());
            EXPECT_EQ (caption.getWidth(), knob.getWidth());
            EXPECT_EQ (caption.getY(), knob.getBottom());
            EXPECT_EQ (caption.getHeight(), 14);

            placed.push_back (knob);
            placed.push_back (caption);
            gridLeft = std::min (gridLeft, knob.getX());
            gridRight = std::max (gridRight, knob.getRight());
        }

        // Compares each pair once: the title and ten knobs with ten captions make 21 rectangles
        // and 210 pairs. Shared edges do not count as an intersection, so a caption may touch the
        // knob above it.
        for (size_t i = 0; i < placed.size(); ++i)
            for (size_t j = i + 1; j < placed.size(); ++j)
                EXPECT_FALSE (placed[i].intersects (placed[j]))
                    << placed[i].toString() << " and " << placed[j].toString();

        EXPECT_GE (gridLeft, 8);
        // Compares the left margin with the right one. An odd number of spare pixels cannot be
        // halved, so margins of 15 and 16 still pass.
        EXPECT_NEAR (gridLeft, width - gridRight, 1) << "centred across the width";

        // Voice 3's row ends with the MIX control.
        const auto mix = findControl (*editor, "MIX").knob.getBounds();
        const auto voice3Pitch = findControl (*editor, "VESK 3 PITCH").knob.getBounds();
        EXPECT_EQ (mix.getY(), voice3Pitch.getY());
        EXPECT_GT (mix.getX(), voice3Pitch.getRight());
        // MIX also has to be the rightmost control of the entire grid, so no other row may reach
        // further.
        EXPECT_EQ (gridRight, mix.getRight());
    }
}

TEST (VeskEditor, PaintsTheHeaderBandAndItsLowerLine)
{
    VeskProcessor processor;
    const auto editor = openEditor (processor);

    // The line is 1 thick and centred on y 40, so it half covers rows 39 and 40.
    const auto lineOver = [] (juce::Colour under)
    { return under.overlaidWith (WB::border.withMultipliedAlpha (0.5f)); };

    for (const auto& [width, height] : { std::pair { 480, 300 }, std::pair { 680, 420 }, std::pair { 1200, 700 } })
    {
        SCOPED_TRACE (testing::Message() << width << "x" << height);
        editor->setSize (width, height);
        // A scale of 1 makes one picture pixel equal one unit of the layout, so the coordinates
        // below can be used unchanged.
        const auto picture = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

        // The first and last columns show that the band and line reach both edges. The middle
        // column may cross the title, but text 12 high centred in 40 lies at about rows 14 to 26,
        // clear of the rows read here.
        for (const auto x : { 0, 4, width / 2, width - 1 })
        {
            SCOPED_TRACE (x);
            EXPECT_EQ (picture.getPixelAt (x, 4), WB::surface);
            EXPECT_EQ (picture.getPixelAt (x, 38), WB::surface);
            // Blending at half opacity may round differently in the renderer and in overlaidWith,
            // hence the tolerance of 2; the unblended rows are compared exactly.
            expectClose (picture.getPixelAt (x, 39), lineOver (WB::surface), 2);
            expectClose (picture.getPixelAt (x, 40), lineOver (WB::bg), 2);
        }

        EXPECT_EQ (picture.getPixelAt (4, 41), WB::bg);
        // Column 4 is left of the grid, which starts at 8 or further in, so this pixel shows bare
        // background at any of these sizes.
        EXPECT_EQ (picture.getPixelAt (4, height / 2), WB::bg);
    }
}

TEST (VeskEditor, ShowsItsTitleInTheHeader)
{
    VeskProcessor processor;
    const auto editor = openEditor (processor);

    // The second height shows that the title keeps its bounds and font when the window shrinks.
    for (const auto height : { 420, 300 })
    {
        editor->setSize (680, height);
        const auto& title = titleOf (*editor);
        EXPECT_EQ (title.getText(), "Wendlebox - Vesk Vesk Vesk");
        EXPECT_EQ (title.getBounds(), (juce::Rectangle<int> { 14, 0, 300, 40 }));
        EXPECT_EQ (title.getFont().getTypefaceName(), "Helvetica Neue");
        EXPECT_EQ (title.getFont().getHeight(), 12.0f);
        EXPECT_TRUE (title.getFont().isBold());
        // The alpha of 0x80 is part of the colour, which makes the text about half transparent
        // over the header.
        EXPECT_EQ (title.findColour (juce::Label::textColourId).getARGB(), 0x80EEEEEEu);
        EXPECT_EQ (title.getJustificationType(), juce::Justification::centredLeft);
    }
}

TEST (VeskEditor, DrawsEveryTextInAnInstalledTypeface)
{
    VeskProcessor processor;
    const auto editor = openEditor (processor);
    const auto picture = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    const auto installed = juce::Font::findAllTypefaceNames();

    for (auto* label : allLabels (*editor))
    {
        SCOPED_TRACE (label->getText().toStdString());
        // An empty text would need zero lit pixels below and so pass without showing anything.
        ASSERT_TRUE (label->getText().isNotEmpty());

        // Where the named face is missing, the framework falls back per run of text.
        const auto typeface = label->getFont().findSuitableFontForText (label->getText()).getTypefacePtr();
        ASSERT_NE (typeface, nullptr);
        EXPECT_TRUE (installed.contains (typeface->getName())) << typeface->getName();

        // And the glyphs reach the picture: the text's area holds lit pixels.
        const auto area = editor->getLocalArea (label, label->getLocalBounds());
        // The corner of the label's area stands for its background, which assumes that no glyph
        // reaches that pixel.
        const auto background = picture.getPixelAt (area.getX(), area.getY());
        auto lit = 0;
        for (auto y = area.getY(); y < area.getBottom(); ++y)
            for (auto x = area.getX(); x < area.getRight(); ++x)
                if (picture.getPixelAt (x, y).getBrightness() > background.getBrightness() + 0.15f)
                    ++lit;

        // The demand grows with the text: "MIX" needs 9 lit pixels. A pixel counts only if it is
        // more than 0.15 brighter than the background, so the check works for light text on dark.
        EXPECT_GE (lit, 3 * label->getText().length());
    }
}

TEST (VoiceControls, AreSetUpAsTheirTableSays)
{
    VeskProcessor processor;
    const auto editor = openEditor (processor);

    for (const auto& c : controlCases)
    {
        SCOPED_TRACE (c.caption);
        const auto control = findControl (*editor, c.caption);
        const auto& knob = control.knob;

        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob.getMinimum(), c.minimum);
        EXPECT_EQ (knob.getMaximum(), c.maximum);
        EXPECT_EQ (knob.getInterval(), c.step);
        // Checks the formatted text, which depends on the step as well as the value: 0.01 gives
        // two decimals and 1 gives none.
        EXPECT_EQ (valueBoxOf (control.knob).getText(), c.shownInitially);

        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knob.isTextBoxEditable());
        EXPECT_EQ (knob.getTextBoxWidth(), 40);
        EXPECT_EQ (knob.getTextBoxHeight(), 14);

        EXPECT_EQ (knob.findColour (juce::Slider::rotarySliderFillColourId).getARGB(), 0xFFEA80FCu);
        EXPECT_EQ (knob.findColour (juce::Slider::thumbColourId).getARGB(), 0xFFEA80FCu);
        EXPECT_EQ (knob.findColour (juce::Slider::textBoxTextColourId), WB::text);
        EXPECT_EQ (knob.findColour (juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);

        const auto& caption = control.caption;
        EXPECT_EQ (caption.getFont().getTypefaceName(), "Helvetica Neue");
        EXPECT_EQ (caption.getFont().getHeight(), 8.0f);
        EXPECT_FALSE (caption.getFont().isBold());
        EXPECT_EQ (caption.findColour (juce::Label::textColourId), WB::textMuted);
        EXPECT_EQ (caption.getJustificationType(), juce::Justification::centred);
    }
}

TEST (VoiceControls, StartAtTheProcessorsSettingsAndOpeningWritesNothingBack)
{
    // The second pass stores other values before any editor exists, so knobs that merely start at
    // built-in defaults would fail.
    for (const auto changed : { false, true })
    {
        SCOPED_TRACE (changed ? "changed settings" : "initial settings");
        VeskProcessor processor;

        if (changed)
            for (const auto& c : controlCases)
                c.setting (processor).store (c.changed, std::memory_order_relaxed);

        // Taken before the first opening, and kept for both, so a small drift at either opening
        // shows up.
        const auto before = allSettings (processor);

        // Opened, closed and opened again, as a user does.
        for (const auto opening : { 1, 2 })
        {
            SCOPED_TRACE (opening);
            // Lives for one turn of the loop, so the editor is closed at its end and the second
            // turn builds a new one.
            const auto editor = openEditor (processor);

            for (size_t i = 0; i < std::size (controlCases); ++i)
                EXPECT_NEAR (findControl (*editor, controlCases[i].caption).knob.getValue(), before[i], 1.0e-6)
                    << controlCases[i].caption;

            // A write-back could also arrive as a queued message, so the queue is emptied before
            // comparing. The knob check above needs a tolerance, since 0.6f becomes about
            // 0.600000024 as a double; this one is exact.
            deliverPendingMessages();
            expectSettings (allSettings (processor), before);
        }
    }
}

TEST (VoiceControls, EachWritesOnlyItsOwnSetting)
{
    for (const auto& c : controlCases)
    {
        SCOPED_TRACE (c.caption);
        // A fresh processor per row keeps one control's change from hiding in the expectations of
        // the next.
        VeskProcessor processor;
        const auto editor = openEditor (processor);
        auto expected = allSettings (processor);

        // The knob is held by reference in the returned value, so it stays valid after that
        // temporary is gone, for as long as the editor is open.
        auto& knob = findControl (*editor, c.caption).knob;
        knob.setValue (c.changed, juce::sendNotificationSync);
        deliverPendingMessages();

        // The row's index comes from its address, so c has to remain a reference into the table; a
        // copy would give a meaningless index. The expected value is read from the knob, as
        // snapping may alter the last bits of c.changed.
        expected[(size_t) (&c - controlCases)] = (float) knob.getValue();
        expectSettings (allSettings (processor), expected);
        EXPECT_FLOAT_EQ (read (c.setting (processor)), c.changed);
    }
}

// What the host hears from the processor: how often it was told that the
// plug-in's own state (not a parameter) changed.
struct HostDisplay final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // One notification can report several kinds of change, so only those with the
        // non-parameter flag are counted.
        stateChanges += details.nonParameterStateChanged ? 1 : 0;
    }

    int stateChanges = 0;
};

TEST (VoiceControls, ShowALoadedStateAtOnceAndOnlyTheUsersChangesMarkTheProject)
{
    VeskProcessor processor;
    HostDisplay host;
    // Registered before the window opens, so that a notification caused by opening is counted too.
    processor.addListener (&host);
    const auto editor = openEditor (processor);

    // The state comes from a second processor, so the first one gets the new values through
    // setStateInformation alone.
    VeskProcessor saved;
    for (const auto& c : controlCases)
        c.setting (saved).store (c.changed);
    juce::MemoryBlock state;
    saved.getStateInformation (state);
    processor.setStateInformation (state.getData(), (int) state.getSize());

    // Checked before any message is delivered: the knobs have to follow the loaded state within
    // the call itself.
    for (const auto& c : controlCases)
        EXPECT_EQ ((float) findControl (*editor, c.caption).knob.getValue(), c.changed) << c.caption;
    EXPECT_EQ (valueBoxOf (findControl (*editor, "VESK 1 DECAY").knob).getText(), "0.73");
    deliverPendingMessages();
    expectSettings (allSettings (processor), allSettings (saved));
    EXPECT_EQ (host.stateChanges, 0) << "opening the window or loading a state";

    // Differs from the loaded 0.8, because setting a slider to the value it already has notifies
    // nobody.
    findControl (*editor, "MIX").knob.setValue (0.25, juce::sendNotificationSync);
    EXPECT_EQ (host.stateChanges, 1);
    // The listener is destroyed before the processor, which would otherwise keep a pointer to it.
    processor.removeListener (&host);
}

TEST (VoiceControls, TypedValuesAreHeldToTheRangeAndSnappedToTheStep)
{
    struct Case
    {
        const char* caption;
        const char* typed;
        float stored;
    };
    // Out-of-range entries stop at the nearest limit, and the others go to the nearest step: 0.557
    // is 55.7 steps of 0.01, so it becomes 56 steps, or 0.56. No expected result equals the
    // initial setting, so ignored input fails.
    const Case cases[] {
        { "VESK 1 REPEATS", "40", 16.0f },
        { "VESK 1 REPEATS", "0", 1.0f },
        { "VESK 2 REPEATS", "7.4", 7.0f },
        { "VESK 2 DECAY", "1", 0.95f },
        { "VESK 2 DECAY", "-0.5", 0.0f },
        { "VESK 3 DECAY", "0.557", 0.56f },
        { "VESK 3 PITCH", "13", 12.0f },
        { "VESK 3 PITCH", "-30", -12.0f },
        { "VESK 1 PITCH", "2.6", 3.0f },
        { "MIX", "1.5", 1.0f },
        { "MIX", "-1", 0.0f },
        { "MIX", "0.333", 0.33f },
    };

    // Compares through juce::String because two char pointers would be compared by address, not by
    // content.
    const auto settingFor = [] (const char* caption)
    {
        for (const auto& c : controlCases)
            if (juce::String (c.caption) == caption)
                return c.setting;
        throw std::runtime_error ("unknown control");
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.caption << " typed " << c.typed);
        VeskProcessor processor;
        const auto editor = openEditor (processor);
        // On screen, where the user types.
        editor->addToDesktop (0);
        // A component counts as showing only when it is visible and has a desktop window, and it
        // needs that to receive keyboard focus.
        editor->setVisible (true);

        typeIntoValueBox (findControl (*editor, c.caption).knob, c.typed);
        // Allows a few units in the last place, as a snapped double such as 0.56 is narrowed to
        // float on its way into the setting.
        EXPECT_FLOAT_EQ (read (settingFor (c.caption) (processor)), c.stored);
    }
}

// A host may set a locale with a decimal comma for its own interface; the
// boxes still show and read a point.
using ValueBoxesInLocale = InLocale<>;
// Runs the test below once for each entry of kTestLocales, with localeName supplying the name of
// the run.
INSTANTIATE_TEST_SUITE_P (Locales, ValueBoxesInLocale, ::testing::ValuesIn (kTestLocales), localeName);

TEST_P (ValueBoxesInLocale, ShowAndReadADecimalPoint)
{
    VeskProcessor processor;
    const auto editor = openEditor (processor);
    editor->addToDesktop (0);
    editor->setVisible (true);

    auto& knob = findControl (*editor, "VESK 1 DECAY").knob;
    EXPECT_EQ (valueBoxOf (knob).getText(), "0.60");
    // Parsing that expected a comma would stop at the point and give 0, so this entry tells the
    // two apart.
    typeIntoValueBox (knob, "0.25");
    // An exact comparison is possible because 0.25 has an exact binary form.
    EXPECT_EQ (processor.setting (&VoiceSettings::decay, 0).load(), 0.25f);
    EXPECT_EQ (valueBoxOf (knob).getText(), "0.25");
}

TEST (Palette, EachEditorCopiesTheAccentBeforeSettingIt)
{
    // As the plug-in is loaded: no editor has been opened yet in this process.
    WB::accent = juce::Colour { 0xFFFF8A80u };
    // One processor serves all three openings; the accent carried from one to the next is in WB,
    // not in the editor.
    VeskProcessor processor;

    // The first editor copies the accent set above and then replaces it. The second and third
    // therefore find the new accent already in place and copy that one.
    const juce::uint32 copiedAccent[] { 0xFFFF8A80u, 0xFFEA80FCu, 0xFFEA80FCu };

    for (const auto copied : copiedAccent)
    {
        SCOPED_TRACE (juce::String::toHexString (copied).toStdString());
        const auto editor = openEditor (processor);
        const auto& table = editor->getLookAndFeel();

        // These three colours are filled from the accent as it was before the change, so in the
        // first editor they differ from the knob's thumb colour checked below.
        for (const int id : { (int) juce::TextEditor::focusedOutlineColourId,
                              (int) juce::PopupMenu::highlightedTextColourId, (int) juce::TextButton::textColourOnId })
            EXPECT_EQ (table.findColour (id).getARGB(), copied);

        EXPECT_EQ (WB::accent.getARGB(), 0xFFEA80FCu);
        EXPECT_EQ (findControl (*editor, "MIX").knob.findColour (juce::Slider::thumbColourId).getARGB(), 0xFFEA80FCu);
        // Keeps the red, green and blue of the first accent, FF8A80, at alpha 0x18: changing
        // WB::accent does not carry over to it.
        EXPECT_EQ (WB::accentBg.getARGB(), 0x18FF8A80u);
    }
}
