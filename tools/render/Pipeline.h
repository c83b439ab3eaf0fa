#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

// A piece of a render on its way from the input to the output: whole
// processing blocks of audio.
struct Chunk
{
    juce::AudioBuffer<float> audio;
    int numSamples = 0;          // how many of the audio's frames belong to the render
    juce::int64 start = 0;       // where they start in the render
    juce::int64 totalFrames = 0; // the render's length, as far as it was known once they were read
};

// What a render does with each chunk, in order.
struct PipelineStages
{
    // Fills the next chunk; false once the render has no more.
    std::function<bool (Chunk&)> read;
    // One after another, each on every chunk; at least one.
    std::vector<std::function<void (Chunk&)>> process;
    // A failure stops the render.
    std::function<juce::Result (const Chunk&)> write;
};

// Moves a render's chunks from reading, through each processing stage in turn,
// to writing. Every stage runs on a thread of its own for the whole render, the
// last processing stage on the caller's, so that while one chunk is written the
// ones after it can be processed, each by another stage, and the next read;
// every chunk goes through the stages in the order it was read. The chunks in
// flight are a fixed set, one per stage, allocated before any is read, so
// memory stays the same however long the render is.
// The first stage to fail or throw stops the others at their next chunk. Every
// thread has ended before run returns: with the write's failure, if any, or by
// rethrowing the first exception. Where no thread can be started, for a process
// short of memory, that stage runs on the caller's thread, between chunks.
juce::Result runPipeline (int numChannels, int chunkFrames, const PipelineStages& stages);
