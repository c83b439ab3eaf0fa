#pragma once

#include "OutputFormats.h"
#include "VeskProcessor.h"

// What one render reads, how it processes it and what it writes: everything
// the input, the processing and the output are told, whoever decided it.
// Settings not given keep their initial values.
struct RenderJob
{
    juce::File input;                  // not used when the demonstration is rendered or IN is "-"
    juce::File output;                 // not used when OUT is "-"
    bool readsStandardInput = false;   // IN given as "-"
    bool writesStandardOutput = false; // OUT given as "-"
    bool demo = false;

    EchoSettings settings;

    double tailSeconds = VeskProcessor::kTailSeconds; // the longest an echo can last
    int blockSize = 512;
    int threads = 0; // for the voices; 0 for the default, which depends on the cores
    OutputFormat outputFormat = OutputFormat::wav;
    int bitsPerSample = 0; // one the format holds; 0 for a lossy format
    bool dither = true;    // the processed channels, when written as integers
    double quality = 5.0;  // of a lossy format, from 0 (smallest) to 10 (best)
    // The most copied from a pipe whose header gives no length in bytes.
    juce::int64 pipeLimitBytes = (juce::int64) 4096 << 20;
};
