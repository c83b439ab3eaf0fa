#include "EchoKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// x86-64 builds by GCC or clang carry an AVX2 copy of the loops beside the
// baseline one; how the copies are made is told at the end of this file.
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define VESK_KERNEL_HAS_AVX2 1
#include <immintrin.h>
#else
#define VESK_KERNEL_HAS_AVX2 0
#endif

// The loops are inlined into every copy, each compiled for its instruction set.
#if defined(__GNUC__) || defined(__clang__)
#define VESK_INLINE inline __attribute__ ((always_inline))
#else
#define VESK_INLINE __forceinline
#endif

namespace
{
using Voice = EchoKernel::Voice;
using HeadReads = EchoKernel::HeadReads;
using Scratch = EchoKernel::Scratch;

constexpr float kPitchedWeight = 0.7f;
constexpr float kTapWeight = 0.3f;
constexpr float kDrive = 0.85f;

// The window keeps repeats within its range; anything else that reaches the
// audio thread (NaN included) still gives a bounded, valid tap count.
int tapCountFor (float repeatsSetting) noexcept
{
    if (! (repeatsSetting >= 2.0f))
        return 1;

    if (repeatsSetting >= (float) EchoKernel::kMaxTaps)
        return EchoKernel::kMaxTaps;

    return (int) repeatsSetting;
}

// The read head must stay a finite, non-negative position, so the transposition
// is held to the window's range (NaN counts as none).
float pitchRatioFor (float semitones) noexcept
{
    if (std::isnan (semitones))
        semitones = 0.0f;

    constexpr auto lowest = (float) Settings::kPitchRange.minimum;
    constexpr auto highest = (float) Settings::kPitchRange.maximum;
    return std::exp2 (std::clamp (semitones, lowest, highest) / 12.0f);
}

int lineLengthFor (double sampleRate) noexcept
{
    // Half a second, truncated; a rate below 2 Hz would give an empty line.
    return std::max (1, (int) (sampleRate * EchoKernel::kLineSeconds));
}

// An eighth of a second for the first voice, a sixteenth for the second, a
// twenty-fourth for the third.
long long tapSpacingFor (double sampleRate, int voice) noexcept
{
    return (long long) (sampleRate * 0.125 / (double) (voice + 1));
}

template <typename To, typename From> VESK_INLINE To bitCast (From value) noexcept
{
    static_assert (sizeof (To) == sizeof (From));
    To result;
    std::memcpy (&result, &value, sizeof (To));
    return result;
}

// Settings compare by their bits, so that a NaN counts as unchanged.
VESK_INLINE bool sameBits (float a, float b) noexcept { return bitCast<uint32_t> (a) == bitCast<uint32_t> (b); }

// The settings one voice follows.
struct VoiceSettings
{
    const std::atomic<float>& repeats;
    const std::atomic<float>& decay;
    const std::atomic<float>& pitch;
    const std::atomic<float>& mix;
};

// One side of a voice's line as a run finds it, with the position the run
// will be recorded from.
struct Line
{
    const float* samples;
    int length;
    int write;
};

// The taps a run sums: how far behind the write position each reads, and its gain.
struct Taps
{
    const int* distance;
    const float* gain;
    int count;
};

// The hyperbolic tangent of every sample, in a loop the compiler vectorises:
// tanh(x) = 1 - 2 / (e^2|x| + 1) with the sign of x, and e^2|x| as 2^k times a
// polynomial for 2^f on [-0.5, 0.5]. Written on the bits, without branches or
// library calls; infinities give +-1 and NaN stays NaN.
VESK_INLINE void softClip (float* samples, int numSamples) noexcept
{
    constexpr uint32_t signBit = 0x80000000u, infinityBits = 0x7f800000u;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto bits = bitCast<uint32_t> (samples[i]);
        const auto magnitudeBits = bits & ~signBit;
        const auto magnitude = bitCast<float> (magnitudeBits);
        // 2|x| log2(e), with |x| held below 9.5 (tanh(9.5) is 1 as a float) and NaN as 9.5.
        const auto t = (magnitude < 9.5f ? magnitude : 9.5f) * 2.885390081777927f;
        const auto k = (int) (t + 0.5f);
        const auto f = t - (float) k;
        const auto p = ((((((1.535336188319500e-4f * f + 1.339887440266574e-3f) * f + 9.618437357674640e-3f) * f +
                           5.550332471162809e-2f) *
                              f +
                          2.402264791363012e-1f) *
                             f +
                         6.931472028550421e-1f) *
                            f +
                        1.0f);
        const auto e = p * bitCast<float> ((k + 127) << 23);
        const auto y = 1.0f - 2.0f / (e + 1.0f);
        const auto signedY = bitCast<uint32_t> (y) | (bits & signBit);
        // Compared as signed, which SSE2 does in one instruction: a magnitude's bits fit.
        const auto isNaN = 0u - (uint32_t) ((int32_t) magnitudeBits > (int32_t) infinityBits);
        samples[i] = bitCast<float> ((bits & isNaN) | (signedY & ~isNaN));
    }
}

VESK_INLINE void addScaled (float* sums, const float* source, float gain, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        sums[i] += gain * source[i];
}

// Where the line held, at the start of the run, what was recorded `distance`
// samples before the write position.
VESK_INLINE int positionBehind (const Line& line, int distance) noexcept
{
    const auto position = line.write - distance;
    return position < 0 ? position + line.length : position;
}

// Adds gain times the line as it was `distance` samples before each sample of the
// run. The first `distance` samples find it in the line (wrapping at its end),
// the rest in the run's own input.
VESK_INLINE void addTap (float* sums, const Line& line, const float* runInput, int distance, float gain,
                         int count) noexcept
{
    const auto fromLine = std::min (count, distance);
    const auto position = positionBehind (line, distance);
    const auto beforeWrap = std::min (fromLine, line.length - position);
    addScaled (sums, line.samples + position, gain, beforeWrap);
    addScaled (sums + beforeWrap, line.samples, gain, fromLine - beforeWrap);
    addScaled (sums + fromLine, runInput, gain, count - fromLine);
}

// Where a tap reads the whole run from when that is one stretch of the line,
// as it is for most taps and runs; null when the run reaches the line's end or
// its own recording.
VESK_INLINE const float* stretchOfLine (const Line& line, int distance, int count) noexcept
{
    if (distance < count)
        return nullptr;

    const auto position = positionBehind (line, distance);
    return position + count <= line.length ? line.samples + position : nullptr;
}

// Up to four taps in one pass, each added in turn as one pass per tap would add
// it, so that the sums round exactly alike, with fewer loads and stores.
template <size_t numTaps>
VESK_INLINE void addStretches (float* sums, const std::array<const float*, 4>& sources, const float* gains,
                               int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        auto sum = sums[i];
        for (size_t k = 0; k < numTaps; ++k)
            sum += gains[k] * sources[k][i];
        sums[i] = sum;
    }
}

// Every tap's contribution to each sample of the run, added tap after tap.
VESK_INLINE void sumTaps (float* sums, const Line& line, const float* runInput, const Taps& taps, int count) noexcept
{
    std::fill_n (sums, count, 0.0f);
    const auto tapCount = (size_t) taps.count;
    for (size_t n = 0; n < tapCount;)
    {
        // The next taps that each read one stretch of the line, up to four.
        std::array<const float*, 4> sources {};
        size_t k = 0;
        while (k < sources.size() && n + k < tapCount &&
               (sources[k] = stretchOfLine (line, taps.distance[n + k], count)) != nullptr)
            ++k;

        const auto* gains = taps.gain + n;
        switch (k)
        {
            case 0:
                addTap (sums, line, runInput, taps.distance[n], *gains, count);
                k = 1;
                break;
            case 1:
                addStretches<1> (sums, sources, gains, count);
                break;
            case 2:
                addStretches<2> (sums, sources, gains, count);
                break;
            case 3:
                addStretches<3> (sums, sources, gains, count);
                break;
            default:
                addStretches<4> (sums, sources, gains, count);
                break;
        }
        n += k;
    }
}

// Steps of the read head that can be taken at once: from position `start` on,
// step k lands on (start + k * step) * unit, for k = 1 to count.
struct SteadySteps
{
    int count = 0;
    int32_t start = 0, step = 0;
    float unit = 0.0f;
};

// Between 2^b and 2^(b+1) floats lie `unit` = 2^(b-23) apart, and a head there
// is a whole number of units. Adding the ratio to it rounds the exact sum to a
// whole number of units too, so as long as the sum stays below 2^(b+1), every
// step adds the same whole number of units, the ratio rounded to the nearest
// one, unless the ratio lies exactly half-way between two (a tie, which rounds
// to even and so depends on the head). The steps stop short of the line's end,
// where the head wraps. A head below 1 (just after a wrap) or a tie gets none:
// the caller takes such a step the plain way.
VESK_INLINE SteadySteps steadyStepsFrom (float head, float ratio, int length, int maxSteps) noexcept
{
    // Heads below 2^24 and ratios within 2^+-23 keep every count below in 64 bits.
    constexpr int32_t unitsPerBinade = 1 << 23;
    if (! (head >= 1.0f && head < (float) (2 * unitsPerBinade) && ratio >= 1.0f / (float) unitsPerBinade &&
           ratio < (float) unitsPerBinade))
        return {};

    const auto b = (int) (bitCast<uint32_t> (head) >> 23) - 127;
    const auto unit = bitCast<float> ((uint32_t) (b - 23 + 127) << 23);

    // The ratio is mantissa * 2^shift units; rounded to whole units, a tie when
    // the bits dropped are exactly one half.
    const auto ratioBits = bitCast<uint32_t> (ratio);
    const auto mantissa = (int64_t) ((ratioBits & 0x7fffffu) | 0x800000u);
    const auto shift = (int) (ratioBits >> 23) - 127 - b;
    auto step = mantissa;
    if (shift > 0)
        step = mantissa << shift;
    else if (shift < 0)
    {
        const auto dropped = mantissa & ((int64_t { 1 } << -shift) - 1);
        const auto half = int64_t { 1 } << (-shift - 1);
        if (dropped == half)
            return {};
        step = (mantissa >> -shift) + (dropped > half ? 1 : 0);
    }

    const auto start = (int64_t) (bitCast<uint32_t> (head) & 0x7fffffu) + unitsPerBinade;
    const auto lineEnd = (int64_t) length << (23 - b);
    const auto last = std::min<int64_t> (2 * unitsPerBinade - 1, lineEnd - 1);
    const auto count = step > 0 && last > start ? std::min<int64_t> (maxSteps, (last - start) / step) : 0;
    return { (int) count, (int32_t) start, (int32_t) step, unit };
}

// Where the kth of the steady steps lands.
VESK_INLINE float steadyStep (const SteadySteps& steady, int k) noexcept
{
    return (float) (steady.start + k * steady.step) * steady.unit;
}

// The head's steps, as many at once as steadyStepsFrom allows and the rest one
// float addition (and wrap) at a time. Where each step leaves it is stored
// unless `positions` is null: a silent run needs only where the head ends up.
VESK_INLINE float moveHead (float head, float ratio, int length, float* positions, int count) noexcept
{
    const auto lengthAsFloat = (float) length;
    for (int i = 0; i < count;)
    {
        const auto steady = steadyStepsFrom (head, ratio, length, count - i);
        if (steady.count == 0)
        {
            head += ratio;
            head -= head >= lengthAsFloat ? lengthAsFloat : 0.0f;
            if (positions != nullptr)
                positions[i] = head;
            ++i;
            continue;
        }

        if (positions != nullptr)
            for (int k = 0; k < steady.count; ++k)
                positions[i + k] = steadyStep (steady, k + 1);
        i += steady.count;
        head = steadyStep (steady, steady.count);
    }
    return head;
}

// Splits each of the head's positions into the two line positions around it
// and the fraction between them, and finds the positions' ages. Returns
// whether any of them was recorded earlier in the run itself.
VESK_INLINE bool placeReads (HeadReads& reads, const float* headPositions, int write, int length, int count) noexcept
{
    const auto n = (size_t) count;
    auto furthest = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto whole = (int) headPositions[i];
        reads.frac[i] = headPositions[i] - (float) whole;
        reads.a[i] = whole;
        furthest = std::max (furthest, whole);
    }

    // A head left beyond a shorter line (the rate dropped) still reads inside it.
    if (furthest >= length)
        for (size_t i = 0; i < n; ++i)
            reads.a[i] %= length;

    auto youngest = length;
    for (size_t i = 0; i < n; ++i)
    {
        const auto a = reads.a[i];
        const auto b = a + 1 == length ? 0 : a + 1;
        reads.b[i] = b;

        auto writeAt = write + (int) i;
        writeAt -= writeAt >= length ? length : 0;
        auto ageA = writeAt - a;
        ageA += ageA < 0 ? length : 0;
        auto ageB = writeAt - b;
        ageB += ageB < 0 ? length : 0;
        reads.ageOfA[i] = ageA;
        reads.ageOfB[i] = ageB;
        youngest = std::min (youngest, std::min (ageA, ageB) - (int) i);
    }
    return youngest <= 0;
}

// The two sides of the line, of what is read from it or of what is recorded into it.
template <typename T> using Sides = std::array<T*, 2>;

// Reads both sides of the line between each pair of positions, weighted by the
// fraction, for the samples from `from` to `n`: in one pass, since the sides
// share each sample's positions and fraction. The outputs alias nothing, so
// the compiler vectorises the loop even where the machine has no gather (SSE2,
// NEON), loading the line a lane at a time and doing the rest a vector at a time.
VESK_INLINE void interpolate (float* __restrict left, float* __restrict right, Sides<const float> line,
                              const HeadReads& reads, size_t from, size_t n) noexcept
{
    const auto* lineLeft = line[0];
    const auto* lineRight = line[1];
    for (size_t i = from; i < n; ++i)
    {
        const auto a = reads.a[i], b = reads.b[i];
        const auto frac = reads.frac[i];
        left[i] = lineLeft[a] * (1.0f - frac) + lineLeft[b] * frac;
        right[i] = lineRight[a] * (1.0f - frac) + lineRight[b] * frac;
    }
}

// How a copy of the loops reads the line for the pitched head when none of the
// positions was recorded in the run itself: the one place where the copies
// differ by more than the instructions the compiler picks.
using ReadLine = void (*) (Sides<float> out, Sides<const float> line, const HeadReads& reads, int count) noexcept;

// The head's reads of both sides of the line. A position recorded earlier in
// this run is read from the run's input: its age tells which. Most runs never
// come near their own recording, so their reads take the plain path.
VESK_INLINE void readPitched (Sides<float> out, Sides<const float> line, Sides<const float> runInput,
                              const HeadReads& reads, bool readsOwnRun, int count, ReadLine readLine) noexcept
{
    if (! readsOwnRun)
    {
        readLine (out, line, reads, count);
        return;
    }

    for (size_t c = 0; c < out.size(); ++c)
    {
        const auto at = [&] (int position, int age, int i)
        { return age <= i ? runInput[c][i - age] : line[c][position]; };
        for (size_t i = 0; i < (size_t) count; ++i)
            out[c][i] = at (reads.a[i], reads.ageOfA[i], (int) i) * (1.0f - reads.frac[i]) +
                        at (reads.b[i], reads.ageOfB[i], (int) i) * reads.frac[i];
    }
}

// Silence here is +0.0 exactly, so that skipping it cannot change a bit: a
// -0.0 or a denormal goes through the loops like any other sample.
VESK_INLINE bool isSilence (uint32_t bits) noexcept { return bits == 0; }

VESK_INLINE bool allSilence (const float* samples, int count) noexcept
{
    uint32_t any = 0;
    for (int i = 0; i < count; ++i)
        any |= bitCast<uint32_t> (samples[i]);
    return isSilence (any);
}

// Written out rather than std::all_of, which the compiler leaves out of line,
// in baseline code, and so costs the AVX2 copy more than the check itself.
VESK_INLINE bool allFinite (const float* values, int count) noexcept
{
    auto finite = true;
    for (int i = 0; i < count; ++i)
        finite = finite && std::isfinite (values[i]);
    return finite;
}

// A silent run into a silent line comes out silent and leaves the line as it
// was: every read finds +0.0, and every gain and share it is multiplied by is
// finite (an infinity or a NaN times zero is a NaN), so every sum is +0.0 and
// so is its soft clip.
VESK_INLINE bool comesOutSilent (const Voice& voice, int tapCount, float mix, std::array<float*, 2> io,
                                 int count) noexcept
{
    return voice.isSilent() && allSilence (io[0], count) && (io[1] == nullptr || allSilence (io[1], count)) &&
           std::isfinite (mix) && allFinite (voice.gains.data(), tapCount);
}

// All a silent run changes: the head moves on, step by step as ever, and the
// write position passes over the silence that recording it would leave as it was.
VESK_INLINE void passSilence (Voice& voice, int count) noexcept
{
    voice.head = moveHead (voice.head, voice.ratio, voice.length, nullptr, count);
    voice.passOver (count);
}

// The voice's output before its soft clip: the input and its echoes in the mix's proportions.
VESK_INLINE void mixEchoes (float* out, const float* dry, const float* pitched, const float* tapSums, float mix,
                            int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = kDrive * ((1.0f - mix) * dry[i] + mix * (kPitchedWeight * pitched[i] + kTapWeight * tapSums[i]));
}

// One run of a voice, in place. It is computed before it is recorded: a read of
// a position recorded earlier in the run comes from the run's own input, any
// other read from the line.
VESK_INLINE void processRun (Voice& voice, int tapCount, float mix, std::array<float*, 2> io, int count,
                             Scratch& scratch, ReadLine readLine) noexcept
{
    const auto numSides = io[1] != nullptr ? 2 : 1;
    // A one-channel block's side is recorded into both sides of the line.
    std::copy_n (io[0], count, scratch.dry[0].data());
    std::copy_n (io[(size_t) numSides - 1], count, scratch.dry[1].data());

    voice.head = moveHead (voice.head, voice.ratio, voice.length, scratch.headPositions.data(), count);
    const auto readsOwnRun = placeReads (scratch.reads, scratch.headPositions.data(), voice.write, voice.length, count);

    // A one-channel block reads both sides too, and uses the first.
    const Sides<const float> lineSides { voice.line.getReadPointer (0), voice.line.getReadPointer (1) };
    const Sides<const float> dry { scratch.dry[0].data(), scratch.dry[1].data() };
    readPitched ({ scratch.pitched[0].data(), scratch.pitched[1].data() }, lineSides, dry, scratch.reads, readsOwnRun,
                 count, readLine);

    const Taps taps { voice.tapDistance.data(), voice.gains.data(), tapCount };
    for (size_t c = 0; c < (size_t) numSides; ++c)
    {
        const Line line { lineSides[c], voice.length, voice.write };
        sumTaps (scratch.tapSums.data(), line, dry[c], taps, count);
        mixEchoes (io[c], dry[c], scratch.pitched[c].data(), scratch.tapSums.data(), mix, count);
        softClip (io[c], count);
    }

    // Record last: the reads above needed the line as it was before this run.
    voice.record ({ scratch.dry[0].data(), scratch.dry[1].data() }, count);
}

// The bits in which a setting, read again, differs from the value a run holds
// (settings compare by their bits, as sameBits says).
VESK_INLINE uint32_t changeOf (const std::atomic<float>& setting, float value) noexcept
{
    return bitCast<uint32_t> (setting.load (std::memory_order_relaxed)) ^ bitCast<uint32_t> (value);
}

// Where decay, pitch or mix, read again for the next sample, differs from the
// run's: none of the bits when all three are the same.
VESK_INLINE uint32_t settingsChange (const VoiceSettings& settings, float decay, float pitch, float mix) noexcept
{
    return changeOf (settings.decay, decay) | changeOf (settings.pitch, pitch) | changeOf (settings.mix, mix);
}

// How many samples, from a run's first, keep the decay, pitch and mix it was
// read with, up to `limit`. They are read again for every sample, four
// samples' worth between tests, and the run ends at the first that differs.
VESK_INLINE int steadyLength (const VoiceSettings& settings, float decay, float pitch, float mix, int limit) noexcept
{
    auto count = 1;
    for (; count + 4 <= limit; count += 4)
    {
        const auto first = settingsChange (settings, decay, pitch, mix);
        const auto second = settingsChange (settings, decay, pitch, mix);
        const auto third = settingsChange (settings, decay, pitch, mix);
        const auto fourth = settingsChange (settings, decay, pitch, mix);
        if ((first | second | third | fourth) != 0)
            return count + (first != 0 ? 0 : second != 0 ? 1 : third != 0 ? 2 : 3);
    }
    while (count < limit && settingsChange (settings, decay, pitch, mix) == 0)
        ++count;
    return count;
}

// One voice over the whole block, in place, in runs over which decay, pitch and
// mix hold still. Each of the three is read again for every sample, and a change
// ends the run, so they are followed sample by sample; repeats is read once, for
// the whole block.
VESK_INLINE void processVoice (Voice& voice, const VoiceSettings& settings, Scratch& scratch, std::array<float*, 2> io,
                               int numSamples, bool skipsSilence, ReadLine readLine) noexcept
{
    const auto tapCount = tapCountFor (settings.repeats.load (std::memory_order_relaxed));

    for (int start = 0; start < numSamples;)
    {
        const auto decay = settings.decay.load (std::memory_order_relaxed);
        const auto pitch = settings.pitch.load (std::memory_order_relaxed);
        const auto mix = settings.mix.load (std::memory_order_relaxed);
        // A run never records more than a line's length, however short the line.
        const auto limit = std::min ({ EchoKernel::kRunLength, numSamples - start, voice.length });
        const auto count = steadyLength (settings, decay, pitch, mix, limit);

        voice.follow (decay, pitch);
        const std::array<float*, 2> runIo { io[0] + start, io[1] != nullptr ? io[1] + start : nullptr };
        if (skipsSilence && comesOutSilent (voice, tapCount, mix, runIo, count))
            passSilence (voice, count);
        else
            processRun (voice, tapCount, mix, runIo, count, scratch, readLine);
        start += count;
    }
}

// One copy of the loops per path.
//
// Every loop above is inlined into the entry points below, one set per path,
// and the AVX2 set is compiled for AVX2: so each path gets its own copy of the
// loops, while anything left out of line stays baseline code that every x86-64
// runs. Where the compiler cannot inline, it stops the build instead of
// silently sharing a copy.
//
// Not FMA: a fused multiply-add rounds differently from the separate multiply and
// add, and the compiler does not fuse every copy of a loop alike (its vectorised
// body and its remainder, whose share the run's length decides): built with FMA,
// the output changed with how the host cut the stream into blocks. Without it
// both paths give the same output, bit for bit.
struct Loops
{
    void (*processVoice) (Voice&, const VoiceSettings&, Scratch&, std::array<float*, 2> io, int numSamples,
                          bool skipsSilence) noexcept;
    void (*softClip) (float* samples, int numSamples) noexcept;
    float (*moveHead) (float head, float ratio, int length, float* positions, int count) noexcept;
};

void readLineBaseline (Sides<float> out, Sides<const float> line, const HeadReads& reads, int count) noexcept
{
    interpolate (out[0], out[1], line, reads, 0, (size_t) count);
}

void processVoiceBaseline (Voice& voice, const VoiceSettings& settings, Scratch& scratch, std::array<float*, 2> io,
                           int numSamples, bool skipsSilence) noexcept
{
    processVoice (voice, settings, scratch, io, numSamples, skipsSilence, readLineBaseline);
}

void softClipBaseline (float* samples, int numSamples) noexcept { softClip (samples, numSamples); }

float moveHeadBaseline (float head, float ratio, int length, float* positions, int count) noexcept
{
    return moveHead (head, ratio, length, positions, count);
}

constexpr Loops baselineLoops { processVoiceBaseline, softClipBaseline, moveHeadBaseline };

#if VESK_KERNEL_HAS_AVX2
#define VESK_TARGET_AVX2 __attribute__ ((target ("avx2")))

// The plain interpolation, eight samples at a time with AVX2's gathers (the
// compiler does not use them by itself): the same arithmetic in the same order.
VESK_TARGET_AVX2 void readLineAvx2 (Sides<float> out, Sides<const float> line, const HeadReads& reads,
                                    int count) noexcept
{
    const auto n = (size_t) count;
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const auto a = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (reads.a.data() + i));
        const auto b = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (reads.b.data() + i));
        const auto f = _mm256_loadu_ps (reads.frac.data() + i);
        const auto weightA = _mm256_sub_ps (_mm256_set1_ps (1.0f), f);
        for (size_t c = 0; c < out.size(); ++c)
        {
            const auto atA = _mm256_i32gather_ps (line[c], a, 4);
            const auto atB = _mm256_i32gather_ps (line[c], b, 4);
            _mm256_storeu_ps (out[c] + i, _mm256_add_ps (_mm256_mul_ps (atA, weightA), _mm256_mul_ps (atB, f)));
        }
    }
    interpolate (out[0], out[1], line, reads, i, n);
}

VESK_TARGET_AVX2 void processVoiceAvx2 (Voice& voice, const VoiceSettings& settings, Scratch& scratch,
                                        std::array<float*, 2> io, int numSamples, bool skipsSilence) noexcept
{
    processVoice (voice, settings, scratch, io, numSamples, skipsSilence, readLineAvx2);
}

VESK_TARGET_AVX2 void softClipAvx2 (float* samples, int numSamples) noexcept { softClip (samples, numSamples); }

VESK_TARGET_AVX2 float moveHeadAvx2 (float head, float ratio, int length, float* positions, int count) noexcept
{
    return moveHead (head, ratio, length, positions, count);
}

constexpr Loops avx2Loops { processVoiceAvx2, softClipAvx2, moveHeadAvx2 };
#endif

// The copy of the loops a path names. The kernel only ever holds a path the
// machine runs, so the audio thread dispatches without asking the processor.
const Loops& loopsOf ([[maybe_unused]] EchoKernel::Path path) noexcept
{
#if VESK_KERNEL_HAS_AVX2
    if (path == EchoKernel::Path::avx2)
        return avx2Loops;
#endif
    return baselineLoops;
}

// For a path a caller hands in: its own copy where the machine runs it, the
// baseline copy elsewhere.
const Loops& loopsToRun (EchoKernel::Path path) noexcept
{
    return EchoKernel::machineRuns (path) ? loopsOf (path) : baselineLoops;
}
} // namespace

void EchoKernel::Voice::prepare (int lineLength, long long tapSpacing)
{
    length = lineLength;
    if (line.getNumChannels() != 2 || line.getNumSamples() != length)
        line.setSize (2, length);

    for (size_t n = 0; n < kMaxTaps; ++n)
        tapDistance[n] = (int) (((long long) n + 1) * tapSpacing % length);
}

void EchoKernel::Voice::clear() noexcept
{
    line.clear();
    write = 0;
    silentFor = length;
}

void EchoKernel::Voice::follow (float decaySetting, float pitchSetting) noexcept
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

void EchoKernel::Voice::record (std::array<const float*, 2> sides, int count) noexcept
{
    const auto first = std::min (count, length - write);
    for (int c = 0; c < 2; ++c)
    {
        const auto* side = sides[(size_t) c];
        auto* samples = line.getWritePointer (c);
        std::copy_n (side, first, samples + write);
        std::copy_n (side + first, count - first, samples);
    }
    passOver (count);

    // Found from the run's end, so noise costs a sample or two.
    auto silentAtEnd = 0;
    while (silentAtEnd < count && isSilence (bitCast<uint32_t> (sides[0][count - 1 - silentAtEnd])) &&
           isSilence (bitCast<uint32_t> (sides[1][count - 1 - silentAtEnd])))
        ++silentAtEnd;
    silentFor = silentAtEnd == count ? std::min (length, silentFor + count) : silentAtEnd;
}

void EchoKernel::Voice::passOver (int count) noexcept
{
    // A run never passes more than the line's length.
    write += count;
    write -= write >= length ? length : 0;
}

bool EchoKernel::machineRuns (Path pathToRun) noexcept
{
    if (pathToRun == Path::baseline)
        return true;
#if VESK_KERNEL_HAS_AVX2
    return __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}

EchoKernel::Path EchoKernel::fastestPath() noexcept
{
    static const auto fastest = machineRuns (Path::avx2) ? Path::avx2 : Path::baseline;
    return fastest;
}

const char* EchoKernel::nameOf (Path pathToName) noexcept { return pathToName == Path::avx2 ? "AVX2" : "baseline"; }

EchoKernel::EchoKernel (Settings settingsToFollow) noexcept : settings (settingsToFollow) {}

void EchoKernel::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    for (int v = 0; v < kNumVoices; ++v)
        voices[(size_t) v].prepare (lineLengthFor (sampleRate), tapSpacingFor (sampleRate, v));
    clear();
}

void EchoKernel::clear() noexcept
{
    for (auto& voice : voices)
        voice.clear();
}

void EchoKernel::usePath (Path newPath) noexcept
{
    jassert (machineRuns (newPath));
    if (machineRuns (newPath))
        path = newPath;
}

void EchoKernel::process (float* left, float* right, int numSamples, VoiceRange range) noexcept
{
    // Nothing to do, or no line to do it with.
    if (numSamples < 1 || voices[0].length < 1)
        return;

    const auto& loops = loopsOf (path);
    for (auto v = (size_t) std::max (range.first, 0); v < (size_t) std::min (range.end, kNumVoices); ++v)
    {
        const VoiceSettings voiceSettings { settings.repeats[v], settings.decay[v], settings.pitch[v], settings.mix };
        loops.processVoice (voices[v], voiceSettings, scratch[v], { left, right }, numSamples, skipsSilence);
    }
}

void EchoKernel::tanhInPlace (float* samples, int numSamples, Path pathToRun) noexcept
{
    loopsToRun (pathToRun).softClip (samples, numSamples);
}

float EchoKernel::advanceHead (float head, float ratio, int length, float* positions, int count,
                               Path pathToRun) noexcept
{
    return loopsToRun (pathToRun).moveHead (head, ratio, length, positions, count);
}
