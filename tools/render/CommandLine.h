#pragma once

#include "OutputFormats.h"
#include "VeskProcessor.h"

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

// Reads the arguments that follow the program name. Paths are kept as they are
// written, for the system to resolve, relative ones from the current directory.
// --type, or else OUT's extension, chooses the format, and the sample size
// defaults to the best that format holds. On failure the result's
// message says what is wrong, in one line that names the option and what it
// accepts.
juce::Result parseCommandLine (const juce::StringArray& arguments, RenderOptions& options);

// The text that --help prints.
juce::String getHelpText();

// The line that --version prints.
juce::String getVersionText();
