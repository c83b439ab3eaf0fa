#pragma once

#include "RenderInput.h"
#include "RenderJob.h"

#include <functional>

// How far a render has come, reported after every block.
struct RenderProgress
{
    juce::int64 framesDone = 0;
    juce::int64 totalFrames = 0;
    double sampleRate = 0.0;
};

// What a finished render read and wrote.
struct RenderReport
{
    juce::String outputName; // OUT's path, or standard output
    juce::int64 frames = 0;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::String formatName;
    int bitsPerSample = 0; // 0 for a lossy format
    double secondsTaken = 0.0;
    juce::int64 claimedInputFrames = 0;
    juce::int64 inputFrames = 0;
    juce::int64 nonFiniteInputSamples = 0; // read as silence
    juce::StringArray metadataDropped;     // what of IN's metadata OUT's format does not hold
};

// Receives each processed chunk in turn; a failed result stops the render.
using ChunkSink = std::function<juce::Result (const juce::AudioBuffer<float>& chunk, int numSamples)>;

// Runs the plug-in's processor over the input and the job's tail of
// silence, block by block as a host renders offline, and hands the blocks to
// the sink in chunks of about 32768 frames. The input is read on a thread of
// its own and the sink called on another; the voices run on as many threads
// as the job asks for, each a chunk behind the one before (see runPipeline),
// and the last of them, which reports the progress, is the caller's. The
// output is the same, bit for bit, whatever the number of threads.
// Fills in the frames written and the input frames really read. Fails when
// reading the input fails part of the way.
juce::Result processInput (const RenderJob& job, RenderInput& input, const ChunkSink& sink,
                           const std::function<void (const RenderProgress&)>& onProgress, RenderReport& report);

// Renders the input (or the demonstration) to the output file. On failure the
// result's message says what went wrong in one line, and the output is left as
// it was.
juce::Result render (const RenderJob& job, RenderReport& report,
                     const std::function<void (const RenderProgress&)>& onProgress);
