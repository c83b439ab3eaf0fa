#include "EchoKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

// Every loop below is inlined into one entry point per path, and the AVX2 entry
// point is compiled for AVX2: so each path gets its own copy of the loops, while
// anything left out of line stays baseline code that every x86-64 runs. Where
// the compiler cannot inline, it stops the build instead of silently sharing a
// copy.
//
// Not FMA: a fused multiply-add rounds differently from the separate multiply and
// add, and the compiler does not fuse every copy of a loop alike (its vectorised
// body and its remainder, whose share the run's length decides): built with FMA,
// the output changed with how the host cut the stream into blocks. Without it
// both paths give the same output, bit for bit.
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define VESK_KERNEL_HAS_AVX2 1
#define VESK_TARGET_AVX2 __attribute__ ((target ("avx2")))
#else
#define VESK_KERNEL_HAS_AVX2 0
#define VESK_TARGET_AVX2
#endif

#if defined(__GNUC__) || defined(__clang__)
#define VESK_INLINE inline __attribute__ ((always_inline))
#else
#define VESK_INLINE __forceinline
#endif

namespace
{
constexpr float kPitchedWeight = 0.7f;
constexpr float kTapWeight = 0.3f;
constexpr float kDrive = 0.85f;
constexpr float kMaxPitchSemitones = 12.0f;

// The editor keeps repeats within 1 to 16; anything else that reaches the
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
// is held to the editor's range of an octave either way (NaN counts as none).
float pitchRatioFor (float semitones) noexcept
{
    if (std::isnan (semitones))
        semitones = 0.0f;

    return std::exp2 (std::clamp (semitones, -kMaxPitchSemitones, kMaxPitchSemitones) / 12.0f);
}

int lineLengthFor (double sampleRate) noexcept
{
    // Half a second, truncated; a rate below 2 Hz would give an empty line.
    return std::max (1, (int) (sampleRate * EchoKernel::kLineSeconds));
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

VESK_INLINE bool sameSetting (const std::atomic<float>& setting, float value) noexcept
{
    return sameBits (setting.load (std::memory_order_relaxed), value);
}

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
        const auto isNaN = 0u - (uint32_t) (magnitudeBits > infinityBits);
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
VESK_INLINE int positionBehind (int write, int distance, int length) noexcept
{
    const auto position = write - distance;
    return position < 0 ? position + length : position;
}

// Adds gain times the line as it was `distance` samples before each sample of the
// run. The first `distance` samples find it in the line (wrapping at its end),
// the rest in the run's own input.
VESK_INLINE void addTap (float* sums, const float* line, const float* runInput, int distance, float gain, int write,
                         int length, int count) noexcept
{
    const auto fromLine = std::min (count, distance);
    const auto position = positionBehind (write, distance, length);
    const auto beforeWrap = std::min (fromLine, length - position);
    addScaled (sums, line + position, gain, beforeWrap);
    addScaled (sums + beforeWrap, line, gain, fromLine - beforeWrap);
    addScaled (sums + fromLine, runInput, gain, count - fromLine);
}

// Where a tap reads the whole run from when that is one stretch of the line,
// as it is for most taps and runs; null when the run reaches the line's end or
// its own recording.
VESK_INLINE const float* stretchOfLine (const float* line, int distance, int write, int length, int count) noexcept
{
    if (distance < count)
        return nullptr;

    const auto position = positionBehind (write, distance, length);
    return position + count <= length ? line + position : nullptr;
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

// The head's steps, as many at once as steadyStepsFrom allows and the rest one
// float addition (and wrap) at a time.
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
            positions[i++] = head;
            continue;
        }

        auto* out = positions + i;
        for (int k = 0; k < steady.count; ++k)
            out[k] = (float) (steady.start + (k + 1) * steady.step) * steady.unit;
        i += steady.count;
        head = positions[i - 1];
    }
    return head;
}

// Reads the line between each pair of positions, weighted by the fraction.
VESK_INLINE void interpolate (float* out, const float* line, const int* a, const int* b, const float* frac, size_t from,
                              size_t n) noexcept
{
    for (size_t i = from; i < n; ++i)
        out[i] = line[a[i]] * (1.0f - frac[i]) + line[b[i]] * frac[i];
}

#if VESK_KERNEL_HAS_AVX2
// The same, eight at a time with AVX2's gathers (the compiler does not use them
// by itself). The arithmetic is the same, in the same order. A call of its own:
// the code around it is compiled for AVX2 only where it is inlined.
VESK_TARGET_AVX2 void interpolateAvx2 (float* out, const float* line, const int* a, const int* b, const float* frac,
                                       size_t n) noexcept
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const auto atA = _mm256_i32gather_ps (line, _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (a + i)), 4);
        const auto atB = _mm256_i32gather_ps (line, _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (b + i)), 4);
        const auto f = _mm256_loadu_ps (frac + i);
        const auto weightA = _mm256_sub_ps (_mm256_set1_ps (1.0f), f);
        _mm256_storeu_ps (out + i, _mm256_add_ps (_mm256_mul_ps (atA, weightA), _mm256_mul_ps (atB, f)));
    }
    interpolate (out, line, a, b, frac, i, n);
}
#endif

void softClipBaseline (float* samples, int numSamples) noexcept { softClip (samples, numSamples); }
VESK_TARGET_AVX2 void softClipAvx2 (float* samples, int numSamples) noexcept { softClip (samples, numSamples); }

float moveHeadBaseline (float head, float ratio, int length, float* positions, int count) noexcept
{
    return moveHead (head, ratio, length, positions, count);
}

VESK_TARGET_AVX2 float moveHeadAvx2 (float head, float ratio, int length, float* positions, int count) noexcept
{
    return moveHead (head, ratio, length, positions, count);
}
} // namespace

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

    for (auto& voice : voices)
    {
        voice.length = lineLengthFor (sampleRate);
        if (voice.line.getNumChannels() != 2 || voice.line.getNumSamples() != voice.length)
            voice.line.setSize (2, voice.length);
    }
    clear();
}

void EchoKernel::clear() noexcept
{
    for (auto& voice : voices)
    {
        voice.line.clear();
        voice.write = 0;
    }
    // The read heads carry on from where the last block left them.
}

void EchoKernel::usePath (Path newPath) noexcept
{
    jassert (machineRuns (newPath));
    if (machineRuns (newPath))
        path = newPath;
}

void EchoKernel::process (float* left, float* right, int numSamples) noexcept
{
    // Nothing to do, or no line to do it with.
    if (numSamples < 1 || voices[0].length < 1)
        return;

    for (int v = 0; v < kNumVoices; ++v)
    {
        if (path == Path::avx2)
            processVoiceAvx2 (v, left, right, numSamples);
        else
            processVoiceBaseline (v, left, right, numSamples);
    }
}

void EchoKernel::tanhInPlace (float* samples, int numSamples, Path pathToRun) noexcept
{
    if (pathToRun == Path::avx2 && machineRuns (Path::avx2))
        softClipAvx2 (samples, numSamples);
    else
        softClipBaseline (samples, numSamples);
}

float EchoKernel::advanceHead (float head, float ratio, int length, float* positions, int count,
                               Path pathToRun) noexcept
{
    if (pathToRun == Path::avx2 && machineRuns (Path::avx2))
        return moveHeadAvx2 (head, ratio, length, positions, count);
    return moveHeadBaseline (head, ratio, length, positions, count);
}

// One voice over the whole block, in place, in runs over which decay, pitch and
// mix hold still. Each of the three is read again for every sample, and a change
// ends the run, so they are followed sample by sample; repeats is read once, for
// the whole block. Each run is computed before it is recorded: a read of a
// position recorded earlier in the run comes from the run's own input, any other
// read from the line.
template <EchoKernel::Path path>
VESK_INLINE void EchoKernel::processVoice (int voice, float* left, float* right, int numSamples) noexcept
{
    const auto v = (size_t) voice;
    const auto length = voices[v].length;
    const auto tapCount = tapCountFor (settings.repeats[v].load (std::memory_order_relaxed));
    const auto tapSpacing = (long long) (sampleRate * 0.125 / (double) (voice + 1));
    auto& derived = voices[v].derived;

    std::array<int, kMaxTaps> tapDistance {};
    for (size_t n = 0; n < (size_t) tapCount; ++n)
        tapDistance[n] = (int) (((long long) n + 1) * tapSpacing % length);

    for (int start = 0; start < numSamples;)
    {
        const auto decaySetting = settings.decay[v].load (std::memory_order_relaxed);
        const auto pitchSetting = settings.pitch[v].load (std::memory_order_relaxed);
        const auto mixSetting = settings.mix.load (std::memory_order_relaxed);
        // A run never records more than a line's length, however short the line.
        const auto limit = std::min ({ kRunLength, numSamples - start, length });
        auto count = 1;
        while (count < limit && sameSetting (settings.decay[v], decaySetting) &&
               sameSetting (settings.pitch[v], pitchSetting) && sameSetting (settings.mix, mixSetting))
            ++count;

        if (! sameBits (decaySetting, derived.decay))
        {
            derived.decay = decaySetting;
            for (size_t n = 0; n < kMaxTaps; ++n)
                derived.gains[n] = std::pow (decaySetting, (float) (n + 1));
        }

        if (! sameBits (pitchSetting, derived.pitch))
        {
            derived.pitch = pitchSetting;
            derived.ratio = pitchRatioFor (pitchSetting);
        }

        std::array<float*, 2> io { left + start, right != nullptr ? right + start : nullptr };
        const Run run { voice, count, tapCount, tapDistance.data(), mixSetting };
        processRun<path> (run, io);
        start += count;
    }
}

template <EchoKernel::Path path>
VESK_INLINE void EchoKernel::processRun (const Run& run, std::array<float*, 2> io) noexcept
{
    auto& voice = voices[(size_t) run.voice];
    const auto length = voice.length;
    const auto count = run.count;
    const auto write = voice.write;
    const auto numSides = io[1] != nullptr ? 2 : 1;
    std::array<float*, 2> lines { voice.line.getWritePointer (0), voice.line.getWritePointer (1) };

    std::copy_n (io[0], count, dry[0].data());
    std::copy_n (io[(size_t) numSides - 1], count, dry[1].data());

    for (size_t c = 0; c < (size_t) numSides; ++c)
    {
        auto* sums = taps[c].data();
        std::fill_n (sums, count, 0.0f);
        for (size_t n = 0; n < (size_t) run.tapCount;)
        {
            // The next taps that each read one stretch of the line, up to four.
            std::array<const float*, 4> sources {};
            size_t k = 0;
            while (k < sources.size() && n + k < (size_t) run.tapCount &&
                   (sources[k] = stretchOfLine (lines[c], run.tapDistance[n + k], write, length, count)) != nullptr)
                ++k;

            const auto* gains = voice.derived.gains.data() + n;
            switch (k)
            {
                case 0:
                    addTap (sums, lines[c], dry[c].data(), run.tapDistance[n], *gains, write, length, count);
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

    readPitchedHead<path> (run.voice, count, numSides);

    const auto m = run.mix;
    for (size_t c = 0; c < (size_t) numSides; ++c)
    {
        auto* out = io[c];
        for (int i = 0; i < count; ++i)
            out[i] = kDrive * ((1.0f - m) * dry[c][(size_t) i] +
                               m * (kPitchedWeight * pitched[c][(size_t) i] + kTapWeight * taps[c][(size_t) i]));
        softClip (out, count);
    }

    // Record last: the reads above needed the line as it was before this run.
    for (size_t c = 0; c < 2; ++c)
    {
        const auto first = std::min (count, length - write);
        std::copy_n (dry[c].data(), first, lines[c] + write);
        std::copy_n (dry[c].data() + first, count - first, lines[c]);
    }
    voice.write = (write + count) % length;
}

// Moves the head by the pitch ratio, then reads the line between the two
// positions around it. A position recorded earlier in this run is read from
// the run's input: its age (distance behind the write position) tells which.
// Most runs never come near their own recording, so their reads take the plain path.
template <EchoKernel::Path path>
VESK_INLINE void EchoKernel::readPitchedHead (int voiceIndex, int count, int numSides) noexcept
{
    auto& voice = voices[(size_t) voiceIndex];
    const auto length = voice.length;
    const auto write = voice.write;
    const auto n = (size_t) count;

    voice.head = moveHead (voice.head, voice.derived.ratio, length, headPosition.data(), count);

    auto furthest = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto whole = (int) headPosition[i];
        headFrac[i] = headPosition[i] - (float) whole;
        headA[i] = whole;
        furthest = std::max (furthest, whole);
    }

    // A head left beyond a shorter line (the rate dropped) still reads inside it.
    if (furthest >= length)
        for (size_t i = 0; i < n; ++i)
            headA[i] %= length;

    auto youngest = length;
    for (size_t i = 0; i < n; ++i)
    {
        const auto a = headA[i];
        const auto b = a + 1 == length ? 0 : a + 1;
        headB[i] = b;

        auto writeAt = write + (int) i;
        writeAt -= writeAt >= length ? length : 0;
        auto ageA = writeAt - a;
        ageA += ageA < 0 ? length : 0;
        auto ageB = writeAt - b;
        ageB += ageB < 0 ? length : 0;
        ageOfA[i] = ageA;
        ageOfB[i] = ageB;
        youngest = std::min (youngest, std::min (ageA, ageB) - (int) i);
    }

    for (size_t c = 0; c < (size_t) numSides; ++c)
    {
        const auto* line = voice.line.getReadPointer ((int) c);
        auto* out = pitched[c].data();

        if (youngest > 0)
        {
#if VESK_KERNEL_HAS_AVX2
            if constexpr (path == Path::avx2)
            {
                interpolateAvx2 (out, line, headA.data(), headB.data(), headFrac.data(), n);
                continue;
            }
#endif
            interpolate (out, line, headA.data(), headB.data(), headFrac.data(), 0, n);
            continue;
        }

        const auto* runInput = dry[c].data();
        const auto at = [&] (int position, int age, int i) { return age <= i ? runInput[i - age] : line[position]; };
        for (size_t i = 0; i < n; ++i)
            out[i] = at (headA[i], ageOfA[i], (int) i) * (1.0f - headFrac[i]) +
                     at (headB[i], ageOfB[i], (int) i) * headFrac[i];
    }
}

void EchoKernel::processVoiceBaseline (int voice, float* left, float* right, int numSamples) noexcept
{
    processVoice<Path::baseline> (voice, left, right, numSamples);
}

VESK_TARGET_AVX2 void EchoKernel::processVoiceAvx2 (int voice, float* left, float* right, int numSamples) noexcept
{
    processVoice<Path::avx2> (voice, left, right, numSamples);
}
