// The loops of one voice, compiled once per instruction set: the build defines
// VESK_LOOPS_TABLE as the name of the copy it makes and the compiler flags of
// its target (docs/performance.md tells why the loops look as they do).
//
// Every function here has internal linkage and the file instantiates no
// template of the standard library: an inline function that both copies
// emitted would exist twice under one name, the linker would keep either, and
// an AVX2 copy could end up serving the baseline on a machine without AVX2.
//
// Not FMA: a fused multiply-add rounds differently from the separate multiply
// and add, and the compiler does not fuse every copy of a loop alike (its
// vectorised body and its remainder, whose share the run's length decides):
// built with FMA, the output changed with how the host cut the stream into
// blocks. Without it both copies give the same output, bit for bit.

#include "VoiceLoops.h"

#include <cstdint>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#ifndef VESK_LOOPS_TABLE
#error "the build names the copy of the loops it compiles"
#endif

namespace
{
using VoiceLoops::HeadReads;
using VoiceLoops::Run;
using VoiceLoops::Scratch;

constexpr float kPitchedWeight = 0.7f;
constexpr float kTapWeight = 0.3f;
constexpr float kDrive = 0.85f;

int smaller (int a, int b) noexcept { return a < b ? a : b; }
int larger (int a, int b) noexcept { return a > b ? a : b; }

uint32_t bitsOf (float value) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

float floatOf (uint32_t bits) noexcept
{
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

// The hyperbolic tangent of every sample, in a loop the compiler vectorises:
// tanh(x) = 1 - 2 / (e^2|x| + 1) with the sign of x, and e^2|x| as 2^k times a
// polynomial for 2^f on [-0.5, 0.5]. Written on the bits, without branches or
// library calls; infinities give +-1 and NaN stays NaN.
void softClip (float* samples, int numSamples) noexcept
{
    constexpr uint32_t signBit = 0x80000000u, infinityBits = 0x7f800000u;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto bits = bitsOf (samples[i]);
        const auto magnitudeBits = bits & ~signBit;
        const auto magnitude = floatOf (magnitudeBits);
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
        const auto e = p * floatOf ((uint32_t) (k + 127) << 23);
        const auto y = 1.0f - 2.0f / (e + 1.0f);
        const auto signedY = bitsOf (y) | (bits & signBit);
        // Compared as signed, which SSE2 does in one instruction: a magnitude's bits fit.
        const auto isNaN = 0u - (uint32_t) ((int32_t) magnitudeBits > (int32_t) infinityBits);
        samples[i] = floatOf ((bits & isNaN) | (signedY & ~isNaN));
    }
}

void addScaled (float* sums, const float* source, float gain, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        sums[i] += gain * source[i];
}

// One side of a voice's line as a run finds it, with the position the run
// will be recorded from.
struct Line
{
    const float* samples;
    int length;
    int write;
};

// Where the line held, at the start of the run, what was recorded `distance`
// samples before the write position.
int positionBehind (const Line& line, int distance) noexcept
{
    const auto position = line.write - distance;
    return position < 0 ? position + line.length : position;
}

// Adds gain times the line as it was `distance` samples before each sample of the
// run. The first `distance` samples find it in the line (wrapping at its end),
// the rest in the run's own input.
void addTap (float* sums, const Line& line, const float* runInput, int distance, float gain, int count) noexcept
{
    const auto fromLine = smaller (count, distance);
    const auto position = positionBehind (line, distance);
    const auto beforeWrap = smaller (fromLine, line.length - position);
    addScaled (sums, line.samples + position, gain, beforeWrap);
    addScaled (sums + beforeWrap, line.samples, gain, fromLine - beforeWrap);
    addScaled (sums + fromLine, runInput, gain, count - fromLine);
}

// Where a tap reads the whole run from when that is one stretch of the line,
// as it is for most taps and runs; null when the run reaches the line's end or
// its own recording.
const float* stretchOfLine (const Line& line, int distance, int count) noexcept
{
    if (distance < count)
        return nullptr;

    const auto position = positionBehind (line, distance);
    return position + count <= line.length ? line.samples + position : nullptr;
}

constexpr int kTapsAtOnce = 4;

// Up to four taps in one pass, each added in turn as one pass per tap would add
// it, so that the sums round exactly alike, with fewer loads and stores. The
// gains are copied first: the sums might, for all the compiler knows, be
// stored over them.
template <size_t numTaps>
void addStretches (float* sums, const float* const* sources, const float* tapGains, int count) noexcept
{
    float gains[numTaps];
    const float* from[numTaps];
    for (size_t k = 0; k < numTaps; ++k)
    {
        gains[k] = tapGains[k];
        from[k] = sources[k];
    }

    for (int i = 0; i < count; ++i)
    {
        auto sum = sums[i];
        for (size_t k = 0; k < numTaps; ++k)
            sum += gains[k] * from[k][i];
        sums[i] = sum;
    }
}

// Every tap's contribution to each sample of the run, added tap after tap.
void sumTaps (float* sums, const Line& line, const float* runInput, const Run& run) noexcept
{
    const auto count = run.count;
    std::memset (sums, 0, sizeof (float) * (size_t) count);
    for (int n = 0; n < run.tapCount;)
    {
        // The next taps that each read one stretch of the line, up to four.
        const float* sources[kTapsAtOnce] {};
        int k = 0;
        while (k < kTapsAtOnce && n + k < run.tapCount &&
               (sources[k] = stretchOfLine (line, run.tapDistance[n + k], count)) != nullptr)
            ++k;

        const auto* gains = run.gains + n;
        switch (k)
        {
            case 0:
                addTap (sums, line, runInput, run.tapDistance[n], *gains, count);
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
SteadySteps steadyStepsFrom (float head, float ratio, int length, int maxSteps) noexcept
{
    // Heads below 2^24 and ratios within 2^+-23 keep every count below in 64 bits.
    constexpr int32_t unitsPerBinade = 1 << 23;
    if (! (head >= 1.0f && head < (float) (2 * unitsPerBinade) && ratio >= 1.0f / (float) unitsPerBinade &&
           ratio < (float) unitsPerBinade))
        return {};

    const auto b = (int) (bitsOf (head) >> 23) - 127;
    const auto unit = floatOf ((uint32_t) (b - 23 + 127) << 23);

    // The ratio is mantissa * 2^shift units; rounded to whole units, a tie when
    // the bits dropped are exactly one half.
    const auto ratioBits = bitsOf (ratio);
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

    const auto start = (int64_t) (bitsOf (head) & 0x7fffffu) + unitsPerBinade;
    const auto lineEnd = (int64_t) length << (23 - b);
    const auto last = lineEnd - 1 < 2 * unitsPerBinade - 1 ? lineEnd - 1 : int64_t { 2 * unitsPerBinade - 1 };
    const auto count = step > 0 && last > start ? (last - start) / step : 0;
    return { count < maxSteps ? (int) count : maxSteps, (int32_t) start, (int32_t) step, unit };
}

// Where the kth of the steady steps lands.
float steadyStep (const SteadySteps& steady, int k) noexcept
{
    return (float) (steady.start + k * steady.step) * steady.unit;
}

// The head's steps, as many at once as steadyStepsFrom allows and the rest one
// float addition (and wrap) at a time.
float moveHead (float head, float ratio, int length, float* positions, int count) noexcept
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
bool placeReads (HeadReads& reads, const float* headPositions, int write, int length, int count) noexcept
{
    auto furthest = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto whole = (int) headPositions[i];
        reads.frac[i] = headPositions[i] - (float) whole;
        reads.a[i] = whole;
        furthest = larger (furthest, whole);
    }

    // A head left beyond a shorter line (the rate dropped) still reads inside it.
    if (furthest >= length)
        for (int i = 0; i < count; ++i)
            reads.a[i] %= length;

    auto youngest = length;
    for (int i = 0; i < count; ++i)
    {
        const auto a = reads.a[i];
        const auto b = a + 1 == length ? 0 : a + 1;
        reads.b[i] = b;

        auto writeAt = write + i;
        writeAt -= writeAt >= length ? length : 0;
        auto ageA = writeAt - a;
        ageA += ageA < 0 ? length : 0;
        auto ageB = writeAt - b;
        ageB += ageB < 0 ? length : 0;
        reads.ageOfA[i] = ageA;
        reads.ageOfB[i] = ageB;
        youngest = smaller (youngest, smaller (ageA, ageB) - i);
    }
    return youngest <= 0;
}

// Reads both sides of the line between each pair of positions, weighted by the
// fraction, for the samples from `from` to `count`: in one pass, since the
// sides share each sample's positions and fraction. The outputs alias nothing,
// so the compiler vectorises the loop even where the machine has no gather
// (SSE2, NEON), loading the line a lane at a time and doing the rest a vector
// at a time.
void interpolate (float* __restrict left, float* __restrict right, const float* const* line, const HeadReads& reads,
                  int from, int count) noexcept
{
    const auto* lineLeft = line[0];
    const auto* lineRight = line[1];
    for (int i = from; i < count; ++i)
    {
        const auto a = reads.a[i], b = reads.b[i];
        const auto frac = reads.frac[i];
        left[i] = lineLeft[a] * (1.0f - frac) + lineLeft[b] * frac;
        right[i] = lineRight[a] * (1.0f - frac) + lineRight[b] * frac;
    }
}

// The plain interpolation when none of the positions was recorded in the run
// itself. With AVX2 it takes eight samples at a time with the gathers, which
// the compiler does not use by itself: the same arithmetic in the same order.
void readLine (float* left, float* right, const float* const* line, const HeadReads& reads, int count) noexcept
{
    auto i = 0;
#if defined(__AVX2__)
    float* const out[2] { left, right };
    for (; i + 8 <= count; i += 8)
    {
        const auto a = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (reads.a + i));
        const auto b = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (reads.b + i));
        const auto f = _mm256_loadu_ps (reads.frac + i);
        const auto weightA = _mm256_sub_ps (_mm256_set1_ps (1.0f), f);
        for (int c = 0; c < 2; ++c)
        {
            const auto atA = _mm256_i32gather_ps (line[c], a, 4);
            const auto atB = _mm256_i32gather_ps (line[c], b, 4);
            _mm256_storeu_ps (out[c] + i, _mm256_add_ps (_mm256_mul_ps (atA, weightA), _mm256_mul_ps (atB, f)));
        }
    }
#endif
    interpolate (left, right, line, reads, i, count);
}

// The head's reads of both sides of the line. A position recorded earlier in
// this run is read from the run's input: its age tells which. Most runs never
// come near their own recording, so their reads take the plain path.
void readPitched (Scratch& scratch, const float* const* line, bool readsOwnRun, int count) noexcept
{
    const auto& reads = scratch.reads;
    if (! readsOwnRun)
    {
        readLine (scratch.pitched[0], scratch.pitched[1], line, reads, count);
        return;
    }

    for (int c = 0; c < 2; ++c)
    {
        const auto* runInput = scratch.dry[c];
        const auto at = [&] (int position, int age, int i) { return age <= i ? runInput[i - age] : line[c][position]; };
        for (int i = 0; i < count; ++i)
            scratch.pitched[c][i] = at (reads.a[i], reads.ageOfA[i], i) * (1.0f - reads.frac[i]) +
                                    at (reads.b[i], reads.ageOfB[i], i) * reads.frac[i];
    }
}

// The voice's output before its soft clip: the input and its echoes in the mix's proportions.
void mixEchoes (float* out, const float* dry, const float* pitched, const float* tapSums, float mix, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = kDrive * ((1.0f - mix) * dry[i] + mix * (kPitchedWeight * pitched[i] + kTapWeight * tapSums[i]));
}

// One run of a voice, in place. It is computed before it is recorded: a read of
// a position recorded earlier in the run comes from the run's own input, any
// other read from the line.
float processRun (const Run& run, Scratch& scratch) noexcept
{
    const auto count = run.count;
    const auto numSides = run.io[1] != nullptr ? 2 : 1;
    const auto bytes = sizeof (float) * (size_t) count;
    // A one-channel block's side is recorded into both sides of the line.
    std::memcpy (scratch.dry[0], run.io[0], bytes);
    std::memcpy (scratch.dry[1], run.io[numSides - 1], bytes);

    const auto head = moveHead (run.head, run.ratio, run.length, scratch.headPositions, count);
    const auto readsOwnRun = placeReads (scratch.reads, scratch.headPositions, run.write, run.length, count);

    // A one-channel block reads both sides too, and uses the first.
    readPitched (scratch, run.line, readsOwnRun, count);

    for (int c = 0; c < numSides; ++c)
    {
        const Line line { run.line[c], run.length, run.write };
        sumTaps (scratch.tapSums, line, scratch.dry[c], run);
        mixEchoes (run.io[c], scratch.dry[c], scratch.pitched[c], scratch.tapSums, run.mix, count);
        softClip (run.io[c], count);
    }
    return head;
}
} // namespace

namespace VoiceLoops
{
extern const Table VESK_LOOPS_TABLE;
const Table VESK_LOOPS_TABLE { processRun, moveHead, softClip };
} // namespace VoiceLoops
