#pragma once

#include "CommandLine.h"

#include <functional>

// How far a render has come, reported after every block.
struct RenderProgress
{
    juce::int64 framesDone = 0;
    juce::int64 totalFrames = 0;
    double sampleRate = 0.0;
};

// What a finished render wrote.
struct RenderReport
{
    juce::File output;
    juce::int64 frames = 0;
    double sampleRate = 0.0;
    int numChannels = 0;
    int bitsPerSample = 0;
    double secondsTaken = 0.0;
};

// Runs the plug-in's processor over the input (or the demonstration) the way a
// host renders offline, and writes the result to the output. On failure the
// result's message says what went wrong in one line, and the output is left
// as it was.
juce::Result render (const RenderOptions& options, RenderReport& report,
                     const std::function<void (const RenderProgress&)>& onProgress);
