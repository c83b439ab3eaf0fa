#pragma once

#include "LookAndFeel.h"
#include "VeskProcessor.h"

// The plug-in's window: a header with the title, and a grid of rotary controls
// with one row per voice (repeats, decay, pitch) and the MIX control at the end
// of the last row. Every control shows the processor's setting when the window
// opens and writes it back only when the user changes it; each such change
// tells the host that the project has changed.
class VeskEditor : public juce::AudioProcessorEditor
{
public:
    explicit VeskEditor (VeskProcessor&);
    ~VeskEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Shows the processor's settings on the knobs, as when the window opens or
    // a state is loaded; it writes nothing back.
    void showSettings();

private:
    using Sliders = std::array<juce::Slider, VeskProcessor::kNumVoices>;
    using Labels = std::array<juce::Label, VeskProcessor::kNumVoices>;

    void setupControl (juce::Slider& slider, juce::Label& label, const juce::String& caption,
                       const VeskProcessor::SettingRange& range, std::atomic<float>& setting);

    VeskProcessor& processorRef;
    WendleboxLAF laf;

    juce::Label titleLabel;
    Sliders repeatsSliders;
    Sliders decaySliders;
    Sliders pitchSliders;
    juce::Slider mixSlider;
    Labels repeatsLabels;
    Labels decayLabels;
    Labels pitchLabels;
    juce::Label mixLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskEditor)
};
