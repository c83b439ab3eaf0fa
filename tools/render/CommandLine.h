#pragma once

#include "OutputFormats.h"
#include "VeskProcessor.h"

#include <vector>

// Everything a vesk-render command line asks for. Settings left out on the
// command line keep their initial values.
struct RenderOptions
{
    juce::File input;                  // not used when the demonstration is rendered or IN is "-"
    juce::File output;                 // not used when OUT is "-"
    bool readsStandardInput = false;   // IN given as "-"
    bool writesStandardOutput = false; // OUT given as "-"
    bool demo = false;
    bool showHelp = false;
    bool showVersion = false;

    EchoSettings settings;

    double tailSeconds = VeskProcessor::kTailSeconds; // the longest an echo can last
    int blockSize = 512;
    int threads = 0; // for the voices, as --threads asked; 0 for the default, which depends on the cores
    OutputFormat outputFormat = OutputFormat::wav;
    bool formatGiven = false; // by --type, rather than by OUT's extension
    int bitsPerSample = 0;    // until parsed: what --bits asked for, or 0 for the format's default
    bool dither = true;       // the processed channels, when written as integers
    double quality = 5.0;     // of a lossy format, from 0 (smallest) to 10 (best)
    // The most copied from a pipe whose header gives no length in bytes.
    juce::int64 pipeLimitBytes = (juce::int64) 4096 << 20;
    bool qualityGiven = false;
};

// The most channels vesk-render reads from one file; real recordings have far
// fewer, and a header claiming more is damaged.
constexpr int kMaxInputChannels = 64;

// Reads the arguments that follow the program name. Paths are kept as they are
// written, for the system to resolve, relative ones from the current directory.
// --type, or else OUT's extension, chooses the format, and the sample size
// defaults to the best that format holds. On failure the result's
// message says what is wrong, in one line that names the option and what it
// accepts.
juce::Result parseCommandLine (const juce::StringArray& arguments, RenderOptions& options);

// How messages name OUT: its whole path in quotes, or standard output.
juce::String describeOutput (const RenderOptions& options);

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
