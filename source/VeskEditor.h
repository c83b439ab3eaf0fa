#pragma once

#include "VeskProcessor.h"

class VeskEditor : public juce::AudioProcessorEditor
{
public:
    explicit VeskEditor (VeskProcessor&);
    ~VeskEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    VeskProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskEditor)
};
