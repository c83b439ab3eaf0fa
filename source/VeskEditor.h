#pragma once

#include "LookAndFeel.h"
#include "VeskProcessor.h"

// The plug-in's window: a header with the title, and a grid of rotary controls
// with one row per voice (repeats, decay, pitch) and the MIX control at the end
// of the last row. Every control shows the processor's setting when the window
// opens and writes it back only when the user changes it.
class VeskEditor : public juce::AudioProcessorEditor
{
public:
    explicit VeskEditor (VeskProcessor&);
    ~VeskEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    using Sliders = std::array<juce::Slider, VeskProcessor::kNumVoices>;
    using Labels = std::array<juce::Label, VeskProcessor::kNumVoices>;

    void setupControl (juce::Slider& slider, juce::Label& label, const juce::String& caption, float minimum,
                       float maximum, float startValue, float step);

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
