#pragma once

#include <juce_core/juce_core.h>

// How vesk-render's messages name a file: its whole path, in quotes.
inline juce::String describe (const juce::File& file) { return file.getFullPathName().quoted(); }
