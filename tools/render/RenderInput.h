#pragma once

#include "Pipeline.h"

#include <memory>

// A render's input: IN, opened by its content and checked before anything is
// allocated for it, or the demonstration; read in chunks from its start, for no
// more frames than it really holds, and followed by the tail's silence.

// An input ready to read. Past its end the source delivers silence.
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

    // The header left its length unset, as a writer that cannot seek back to
    // fill it in does: the data was taken to run to the end of the file.
    bool lengthUnknown = false;
};

// Opens an audio file by its content and checks what its header claims before
// anything is allocated for it. On failure the message names the file and what
// is wrong with it, in one line.
juce::Result openInputFile (const juce::File& file, RenderInput& input);

// The built-in demonstration, as a render's input.
RenderInput makeDemoInput();

// Reads an input from its start, chunk by chunk, and then the tail's silence.
// Where the decoder finds the input's data ending before its header said, the
// render ends that much sooner: the tail follows the frames really read.
class InputReader
{
public:
    InputReader (RenderInput& inputToRead, juce::int64 tailFramesToAdd);

    // Fills the chunk with the render's next frames, as many as its audio holds
    // or the fewer that remain, and says where they lie in the render; false
    // once the render has none left.
    bool readNext (Chunk& chunk);

    // The input's frames, as far as reading has found them.
    juce::int64 getInputFrames() const { return inputFrames; }

private:
    RenderInput& input;
    juce::int64 tailFrames;
    juce::int64 inputFrames;
    juce::int64 totalFrames;
    juce::int64 position = 0;
};
