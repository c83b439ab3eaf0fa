#pragma once

#include "LookAndFeel.h"
#include "VeskProcessor.h"

// The plug-in's window: a header with the title, and a grid of rotary controls
// with one row per voice (repeats, decay, pitch) and the MIX control at the end
// of the last row. Every control shows the processor's setting when the window
// opens and writes it back only when the user changes it; each such change
// tells the host that the project has changed. A state the host loads, on
// whichever thread, reaches the controls on the message thread.
class VeskEditor : public juce::AudioProcessorEditor, private juce::ChangeListener
{
public:
    explicit VeskEditor (VeskProcessor&);
    ~VeskEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // Shows the processor's settings on the knobs, as when the window opens or
    // a state is loaded; it writes nothing back.
    void showSettings();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    void setupControl (juce::Slider& slider, juce::Label& label, const SettingDescription& description);

    VeskProcessor& processorRef;
    WendleboxLAF laf;

    juce::Label titleLabel;
    // One knob and caption for each setting, in the order of Settings::kAll.
    std::array<juce::Slider, Settings::kCount> knobs;
    std::array<juce::Label, Settings::kCount> captions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskEditor)
};
