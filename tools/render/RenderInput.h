#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// A render's input: IN, opened by its content and checked before anything is
// allocated for it, or the demonstration.

// The audio a render reads: a checked audio file, or the demonstration. Past
// its end the source delivers silence, which becomes the tail.
struct RenderInput
{
    std::unique_ptr<juce::PositionableAudioSource> source;
    int numChannels = 0;
    double sampleRate = 0.0;

    // What the file's header says it holds. The frames really there are the
    // source's length, which is lower for a damaged or cut-short file: known
    // at once for WAV and AIFF, and for FLAC and Ogg Vorbis once the decoder
    // reaches the end of the data.
    juce::int64 claimedFrames = 0;
};

// Opens an audio file by its content and checks what its header claims before
// anything is allocated for it. On failure the message names the file and what
// is wrong with it, in one line.
juce::Result openInputFile (const juce::File& file, RenderInput& input);

// The built-in demonstration, as a render's input.
RenderInput makeDemoInput();
