#pragma once

#include "VeskProcessor.h"

#include <array>
#include <optional>

// Everything a vesk-render command line asks for. Settings left out on the
// command line stay empty, and the processor keeps its own initial values.
struct RenderOptions
{
    juce::File input; // not used when the demonstration is rendered
    juce::File output;
    bool demo = false;
    bool showHelp = false;

    std::optional<std::array<float, VeskProcessor::kNumVoices>> repeats;
    std::optional<std::array<float, VeskProcessor::kNumVoices>> decay;
    std::optional<std::array<float, VeskProcessor::kNumVoices>> pitch;
    std::optional<float> mix;

    double tailSeconds = VeskProcessor::kTailSeconds; // the longest an echo can last
    int blockSize = 512;
    int bitsPerSample = 32;
};

// Reads the arguments that follow the program name. Relative paths are taken
// from the current directory. On failure the result's message says what is
// wrong, in one line that names the option and what it accepts.
juce::Result parseCommandLine (const juce::StringArray& arguments, RenderOptions& options);

// The text that --help prints.
juce::String getHelpText();
