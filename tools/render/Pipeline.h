#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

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
    std::function<void (Chunk&)> process;
    // A failure stops the render.
    std::function<juce::Result (const Chunk&)> write;
};

// Moves a render's chunks from reading, through processing, to writing. Reading
// and writing each run on one thread of their own for the whole render, and the
// processing on the caller's, so that while one chunk is processed the one after
// it can be read and the one before it written; every chunk goes through the
// three in the order it was read. The chunks in flight are a fixed set, allocated
// before any is read, so memory stays the same however long the render is.
// The first stage to fail or throw stops the other two at their next chunk. Both
// threads have ended before run returns: with the write's failure, if any, or by
// rethrowing the first exception. Where no thread can be started, for a process
// short of memory, that stage runs on the caller's thread, between chunks.
juce::Result runPipeline (int numChannels, int chunkFrames, const PipelineStages& stages);
