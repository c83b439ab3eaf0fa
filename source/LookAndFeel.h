#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's theme: the V4 look with the palette's colours, and text buttons,
// text-editor outlines and combo boxes drawn as flat rounded shapes. Everything
// else keeps the V4 drawing, which reads the colours installed here.
class WendleboxLAF : public juce::LookAndFeel_V4
{
public:
    // The face that every text of the window names. Where it is not installed,
    // the framework's font fallback picks the face that draws it.
    static constexpr auto typefaceName = "Helvetica Neue";

    WendleboxLAF();
    ~WendleboxLAF() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WendleboxLAF)
};
