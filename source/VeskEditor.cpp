#include "VeskEditor.h"

VeskEditor::VeskEditor (VeskProcessor& p) : AudioProcessorEditor (p), processorRef (p) { setSize (680, 420); }

VeskEditor::~VeskEditor() = default;

void VeskEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xFF1E1E1Eu)); }

void VeskEditor::resized() {}
