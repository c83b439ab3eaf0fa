#include "EchoVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// The window keeps repeats within its range; anything else that reaches the
// audio thread (NaN included) still gives a bounded, valid tap count.
int tapCountFor (float repeatsSetting) noexcept
{
    if (! (repeatsSetting >= 2.0f))
        return 1;

    if (repeatsSetting >= (float) EchoVoice::kMaxTaps)
        return EchoVoice::kMaxTaps;

    return (int) repeatsSetting;
}

// The read head must stay a finite, non-negative position, so the transposition
// is held to the window's range (NaN counts as none).
float pitchRatioFor (float semitones) noexcept
{
    if (std::isnan (semitones))
        semitones = 0.0f;

    return std::exp2 (std::clamp (semitones, -EchoVoice::kPitchLimit, EchoVoice::kPitchLimit) / 12.0f);
}

uint32_t bitsOf (float value) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

// Settings compare by their bits, so that a NaN counts as unchanged.
bool sameBits (float a, float b) noexcept { return bitsOf (a) == bitsOf (b); }

// Silence here is +0.0 exactly, so that skipping it cannot change a bit: a
// -0.0 or a denormal goes through the loops like any other sample.
bool isSilence (float sample) noexcept { return bitsOf (sample) == 0; }

bool allSilence (const float* samples, int count) noexcept
{
    uint32_t any = 0;
    for (int i = 0; i < count; ++i)
        any |= bitsOf (samples[i]);
    return any == 0;
}

bool allFinite (const float* values, int count) noexcept
{
    auto finite = true;
    for (int i = 0; i < count; ++i)
        finite = finite && std::isfinite (values[i]);
    return finite;
}
} // namespace

void EchoVoice::prepare (double sampleRate, int position)
{
    // Half a second, truncated; a rate below 2 Hz would give an empty line.
    length = std::max (1, (int) (sampleRate * kLineSeconds));
    for (auto& side : line)
        side.resize ((size_t) length);

    // An eighth of a second for the first voice, a sixteenth for the second, a
    // twenty-fourth for the third.
    const auto tapSpacing = (long long) (sampleRate * 0.125 / (double) (position + 1));
    for (size_t n = 0; n < kMaxTaps; ++n)
        tapDistance[n] = (int) (((long long) n + 1) * tapSpacing % length);

    clear();
}

void EchoVoice::clear() noexcept
{
    for (auto& side : line)
        std::fill (side.begin(), side.end(), 0.0f);
    write = 0;
    silentFor = length;
}

void EchoVoice::process (std::array<float*, 2> io, int count, const VoiceSettings& settings,
                         const VoiceLoops::Table& loops, bool skipSilence) noexcept
{
    const auto tapCount = tapCountFor (settings.repeats);
    follow (settings.decay, settings.pitch);

    if (skipSilence && comesOutSilent (io, count, tapCount, settings.mix))
    {
        // All a silent run changes: the head moves on, step by step as ever, and
        // the write position passes over the silence that recording it would
        // leave as it was.
        head = loops.moveHead (head, ratio, length, nullptr, count);
        passOver (count);
        return;
    }

    const VoiceLoops::Run run { { io[0], io[1] },
                                count,
                                { line[0].data(), line[1].data() },
                                length,
                                write,
                                head,
                                ratio,
                                tapDistance.data(),
                                gains.data(),
                                tapCount,
                                settings.mix };
    head = loops.processRun (run, scratch);

    // Recorded last: the run's reads needed the line as it was before it.
    record (scratch.dry[0], scratch.dry[1], count);
}

void EchoVoice::follow (float decaySetting, float pitchSetting) noexcept
{
    if (! sameBits (decaySetting, decay))
    {
        decay = decaySetting;
        for (size_t n = 0; n < kMaxTaps; ++n)
            gains[n] = std::pow (decaySetting, (float) (n + 1));
    }

    if (! sameBits (pitchSetting, pitch))
    {
        pitch = pitchSetting;
        ratio = pitchRatioFor (pitchSetting);
    }
}

// A silent run into a silent line comes out silent and leaves the line as it
// was: every read finds +0.0, and every gain and share it is multiplied by is
// finite (an infinity or a NaN times zero is a NaN), so every sum is +0.0 and
// so is its soft clip.
bool EchoVoice::comesOutSilent (std::array<float*, 2> io, int count, int tapCount, float mix) const noexcept
{
    return silentFor >= length && allSilence (io[0], count) && (io[1] == nullptr || allSilence (io[1], count)) &&
           std::isfinite (mix) && allFinite (gains.data(), tapCount);
}

void EchoVoice::record (const float* left, const float* right, int count) noexcept
{
    const auto first = std::min (count, length - write);
    for (size_t c = 0; c < 2; ++c)
    {
        const auto* side = c == 0 ? left : right;
        auto* samples = line[c].data();
        std::copy_n (side, first, samples + write);
        std::copy_n (side + first, count - first, samples);
    }
    passOver (count);

    // Found from the run's end, so noise costs a sample or two.
    auto silentAtEnd = 0;
    while (silentAtEnd < count && isSilence (left[count - 1 - silentAtEnd]) &&
           isSilence (right[count - 1 - silentAtEnd]))
        ++silentAtEnd;
    silentFor = silentAtEnd == count ? std::min (length, silentFor + count) : silentAtEnd;
}

void EchoVoice::passOver (int count) noexcept
{
    // A run never passes more than the line's length.
    write += count;
    write -= write >= length ? length : 0;
}
