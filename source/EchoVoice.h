#pragma once

#include "VoiceLoops.h"

#include <array>
#include <cstddef>
#include <limits>
#include <vector>

// What one voice follows, as plain values.
struct VoiceSettings
{
    float repeats = 0.0f; // how many taps it sums
    float decay = 0.0f;   // the gain from one tap to the next
    float pitch = 0.0f;   // the read head's transposition, in semitones
    float mix = 0.0f;     // the share of the echoes in its output
};

// One echo voice: it records its input into a half-second stereo line, sums
// taps of the line whose gains fall off geometrically, reads the line back with
// a head moving at a transposed rate, blends the two with its input and
// soft-clips the result. It takes plain values and plain buffers and knows
// nothing of where they come from.
class EchoVoice
{
public:
    static constexpr int kMaxTaps = VoiceLoops::kMaxTaps;
    static constexpr int kRunLength = VoiceLoops::kRunLength;
    static constexpr double kLineSeconds = 0.5;
    // The farthest the head is transposed either way, in semitones.
    static constexpr float kPitchLimit = 12.0f;

    // Sizes the line for a rate and empties it; the taps of the `position`th
    // voice of a chain (from 0) lie an eighth of a second over position + 1
    // apart. The read head keeps its place.
    void prepare (double sampleRate, int position);
    // Empties the line and records from its start; the head keeps its place.
    void clear() noexcept;

    // One run of up to kRunLength samples, at most the line's length, over
    // which the settings hold still, in place. With io[1] null, io[0] is the
    // one channel of a block, recorded into both sides of the line. With
    // `skipSilence`, a run known to come out silent is not computed.
    void process (std::array<float*, 2> io, int count, const VoiceSettings& settings, const VoiceLoops::Table& loops,
                  bool skipSilence) noexcept;

    int getLength() const noexcept { return length; }
    const float* getLine (int side) const noexcept { return length > 0 ? line[(std::size_t) side].data() : nullptr; }
    int getWritePosition() const noexcept { return write; }
    float getReadPosition() const noexcept { return head; }

private:
    // Derives the gains or the step again where decay or pitch changed.
    void follow (float decaySetting, float pitchSetting) noexcept;
    // Whether the run, into the line as it is, comes out silent (below).
    bool comesOutSilent (std::array<float*, 2> io, int count, int tapCount, float mix) const noexcept;
    // Records a run into each side of the line, from the write position on.
    void record (const float* left, const float* right, int count) noexcept;
    // Moves the write position on past a run.
    void passOver (int count) noexcept;

    std::array<std::vector<float>, 2> line;
    int length = 0;
    int write = 0;
    float head = 0.0f;
    // How many of the samples recorded last are silence (+0.0 on both sides),
    // up to the line's length: at the length, the line holds nothing else.
    int silentFor = 0;
    // How far behind the write position each tap reads, set by the rate.
    std::array<int, kMaxTaps> tapDistance {};
    // The taps' gains, from decay, and the head's step, from pitch, each kept
    // until its setting changes.
    float decay = std::numeric_limits<float>::quiet_NaN();
    std::array<float, kMaxTaps> gains {};
    float pitch = std::numeric_limits<float>::quiet_NaN();
    float ratio = 1.0f;
    VoiceLoops::Scratch scratch {};
};
