#pragma once

#include "Pipeline.h"
#include "RenderJob.h"
#include "SoundFile.h"
#include "StopSignals.h"

#include <memory>

// A render's input: IN, opened by its content through libsndfile and checked
// before anything is allocated for it, or the demonstration; read in chunks from
// its start, for no more frames than it really holds, and followed by the tail's
// silence. An IN that cannot be read in place (standard input, a pipe) is first
// copied to a temporary file, which goes away with the input; the copy stops at
// what the header announces, or at a fixed bound, so that an endless source
// cannot fill the disk.

// The most channels vesk-render reads from one file; real recordings have far
// fewer, and a header claiming more is damaged.
constexpr int kMaxInputChannels = 64;

// An input ready to read. Past its end the source delivers silence.
struct RenderInput
{
    // An IN that can only be read once, from its start, copied to be read like
    // a file; declared first, so that it outlives the source reading it.
    std::unique_ptr<ScratchFile> copy;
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

    // How messages name IN: its path, or standard input.
    juce::String name;

    // The file read, with its size when it was opened: one that becomes shorter
    // while it is read has lost audio. None for the demonstration.
    juce::File file;
    juce::int64 fileSize = 0;
    // What the file holds besides the audio, for the output to carry what its
    // format holds.
    Metadata metadata;
};

// Opens what the job names as IN: the demonstration, standard input, a
// pipe or a file. On failure the message names IN and what is wrong with it,
// in one line.
juce::Result openInput (const RenderJob& job, RenderInput& input);

// Opens an audio file (a regular file, which can be read from anywhere in it)
// by its content and checks what its header claims before anything is
// allocated for it. Messages call it by the name given.
juce::Result openInputFile (const juce::File& file, const juce::String& name, RenderInput& input);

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

    // Samples of the input that were not finite numbers (NaN or infinity),
    // read as silence: one would otherwise fill the echoes with NaN.
    juce::int64 getNonFiniteSamples() const { return nonFiniteSamples; }

    // A failure that ended the reading early: the file became shorter while it
    // was read, so that what is left of the render would be made up.
    const juce::Result& getStatus() const { return status; }

private:
    RenderInput& input;
    juce::int64 tailFrames;
    juce::int64 inputFrames;
    juce::int64 totalFrames;
    juce::int64 position = 0;
    juce::int64 nonFiniteSamples = 0;
    juce::Result status = juce::Result::ok();
};
