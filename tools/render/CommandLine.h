#pragma once

#include "RenderJob.h"

#include <vector>

// Everything a vesk-render command line asks for: the render, or else the help
// or the version, which need none; and, for the parser's own checks, which of
// the render's values an option gave rather than a default or OUT's name.
struct RenderOptions : RenderJob
{
    bool showHelp = false;
    bool showVersion = false;
    bool formatGiven = false; // by --type, rather than by OUT's extension
    bool qualityGiven = false;
};

// Reads the arguments that follow the program name. Paths are kept as they are
// written, for the system to resolve, relative ones from the current directory.
// --type, or else OUT's extension, chooses the format, and the sample size
// defaults to the best that format holds (until then it is what --bits asked
// for, or 0). On failure the result's message says what is wrong, in one line
// that names the option and what it accepts.
juce::Result parseCommandLine (const juce::StringArray& arguments, RenderOptions& options);

// One of the options that set the echo's settings, as the help and the docs
// describe it: "--decay A,B,C", "gain from one tap to the next", "values from
// 0 to 0.95 in steps of 0.01", "0.6,0.5,0.4".
struct SettingOption
{
    juce::String usage, meaning, values, initialValues;
};

// One per option, in the order of the settings' table.
std::vector<SettingOption> settingOptions();

// The text that --help prints.
juce::String getHelpText();

// The line that --version prints.
juce::String getVersionText();
