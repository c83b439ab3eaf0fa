// The kernel's fast paths against their plain counterparts: the vectorised
// soft clip against std::tanh, the read head taken many steps at once against
// the head moved one float addition at a time, and the whole kernel against the
// literal transcription of the echo steps that the benchmark measures it beside,
// and the kernel that skips silent runs against one that computes every sample.
// Each runs on every copy of the kernel's loops, whichever one this machine
// would pick by itself.

#include "LiteralEcho.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{
using Path = EchoKernel::Path;

const auto kEveryPath = ::testing::Values (Path::baseline, Path::avx2);

std::string pathName (Path path) { return path == Path::avx2 ? "Avx2" : "Baseline"; }

std::string nameOfPath (const ::testing::TestParamInfo<Path>& param) { return pathName (param.param); }

std::string nameOfRateAndPath (const ::testing::TestParamInfo<std::tuple<double, Path>>& param)
{
    return std::to_string ((int) std::get<0> (param.param)) + pathName (std::get<1> (param.param));
}

// A machine without the instructions of a path cannot run it, and says so
// instead of passing in silence.
#define SKIP_UNLESS_MACHINE_RUNS(path)                                                                                 \
    if (! EchoKernel::machineRuns (path))                                                                              \
    GTEST_SKIP() << "this machine does not run the " << EchoKernel::nameOf (path) << " path"

float fromBits (uint32_t bits)
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

uint32_t toBits (float f)
{
    uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return bits;
}

std::vector<uint32_t> toBits (const std::vector<float>& samples)
{
    std::vector<uint32_t> bits (samples.size());
    std::transform (samples.begin(), samples.end(), bits.begin(), [] (float f) { return toBits (f); });
    return bits;
}

class SoftClip : public ::testing::TestWithParam<Path>
{
};

TEST_P (SoftClip, StaysWithinAMillionthOfTanhOverTheWholeFloatRange)
{
    SKIP_UNLESS_MACHINE_RUNS (GetParam());
    // Every 61st bit pattern walks through all exponents and signs, NaNs included.
    std::vector<float> samples;
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 61)
        samples.push_back (fromBits ((uint32_t) bits));
    const auto inputs = samples;
    EchoKernel::tanhInPlace (samples.data(), (int) samples.size(), GetParam());

    double worst = 0.0;
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        if (std::isnan (inputs[i]))
        {
            ASSERT_TRUE (std::isnan (samples[i])) << inputs[i];
            continue;
        }
        worst = std::max (worst, (double) std::abs (samples[i] - std::tanh (inputs[i])));
        ASSERT_LE (worst, 1e-6) << "at " << inputs[i];
    }
    RecordProperty ("worstDifference", juce::String (worst, 10).toStdString());
}

TEST_P (SoftClip, HandlesTheExtremes)
{
    SKIP_UNLESS_MACHINE_RUNS (GetParam());
    const auto inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float in, out;
    };
    const Case cases[] { { 0.0f, 0.0f },    { -0.0f, -0.0f }, { inf, 1.0f },  { -inf, -1.0f }, { 1e38f, 1.0f },
                         { -1e38f, -1.0f }, { 1e-40f, 0.0f }, { 9.5f, 1.0f }, { 1e-7f, 1e-7f } };
    for (const auto& c : cases)
    {
        auto x = c.in;
        EchoKernel::tanhInPlace (&x, 1, GetParam());
        EXPECT_NEAR (x, c.out, 1e-6f) << c.in;
        EXPECT_EQ (std::signbit (x), std::signbit (c.in)) << c.in;
    }

    auto nan = std::numeric_limits<float>::quiet_NaN();
    EchoKernel::tanhInPlace (&nan, 1, GetParam());
    EXPECT_TRUE (std::isnan (nan));
}

INSTANTIATE_TEST_SUITE_P (Paths, SoftClip, kEveryPath, nameOfPath);

class ReadHead : public ::testing::TestWithParam<std::tuple<double, Path>>
{
};

// The head decides which samples are read, so its fast path must land on the very
// float that one addition per step gives, never merely near it.
TEST_P (ReadHead, LandsExactlyWhereOneFloatAdditionPerStepPutsIt)
{
    const auto [rate, path] = GetParam();
    SKIP_UNLESS_MACHINE_RUNS (path);
    const auto length = (int) (rate * 0.5);
    const auto lengthAsFloat = (float) length;

    std::vector<float> ratios;
    for (int semitones = -12; semitones <= 12; ++semitones)
        ratios.push_back (std::exp2 ((float) semitones / 12.0f));
    // Ratios whose last bit is half the spacing of the floats somewhere inside the
    // line: there every sum is a tie, rounded to even, so the head's own last bit
    // decides each step.
    for (const auto tie : { 1.0f + 0x1p-10f, 1.0f - 0x1p-11f, 0.5f + 0x1p-13f, 2.0f - 0x1p-9f })
        ratios.push_back (tie);

    std::mt19937 rng (31);
    const size_t runLengths[] { 128, 1, 77, 128, 128, 5, 128 };
    std::array<float, 128> positions {};
    for (const auto ratio : ratios)
    {
        // From the start of the line through many wraps; then from anywhere in it, from
        // just below its end, and from far beyond it (the rate dropped).
        const std::pair<float, size_t> walks[] {
            { 0.0f, 1 << 21 },
            { std::uniform_real_distribution<float> (0.0f, lengthAsFloat) (rng), 1 << 16 },
            { std::nextafter (lengthAsFloat, 0.0f), 1 << 16 },
            { 3.7f * lengthAsFloat, 1 << 16 },
        };
        for (const auto& [start, steps] : walks)
        {
            auto head = start, expected = start;
            for (size_t done = 0, run = 0; done < steps; ++run)
            {
                const auto count = std::min (runLengths[run % std::size (runLengths)], steps - done);
                head = EchoKernel::advanceHead (head, ratio, length, positions.data(), (int) count, path);
                for (size_t i = 0; i < count; ++i)
                {
                    expected += ratio;
                    expected -= expected >= lengthAsFloat ? lengthAsFloat : 0.0f;
                    ASSERT_EQ (toBits (positions[i]), toBits (expected))
                        << "ratio " << ratio << ", from " << start << ", step " << done + i + 1 << ": " << positions[i]
                        << " instead of " << expected;
                }
                ASSERT_EQ (toBits (head), toBits (expected));
                done += count;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndPaths, ReadHead,
                          ::testing::Combine (::testing::Values (44100.0, 48000.0, 96000.0, 192000.0), kEveryPath),
                          nameOfRateAndPath);

// A rising sine sweep on the left, noise on the right.
Stereo makeSweepAndNoise (size_t numSamples, double rate, unsigned seed)
{
    auto s = makeNoise (numSamples, seed);
    double phase = 0.0;
    for (size_t i = 0; i < numSamples; ++i)
    {
        const auto frequency = 40.0 * std::pow (400.0, (double) i / (double) numSamples);
        phase += juce::MathConstants<double>::twoPi * frequency / rate;
        s.left[i] = (float) (0.8 * std::sin (phase));
    }
    return s;
}

class AgreesWithLiteralTranscription : public ::testing::TestWithParam<std::tuple<double, Path>>
{
};

TEST_P (AgreesWithLiteralTranscription, WithSettingsChangingBetweenBlocks)
{
    const auto [rate, path] = GetParam();
    SKIP_UNLESS_MACHINE_RUNS (path);
    const auto input = makeSweepAndNoise ((size_t) (4.0 * rate), rate, 21);
    auto kernelOut = input, literalOut = input;

    VeskProcessor processor;
    processor.useKernelPath (path);
    processor.prepareToPlay (rate, 4096);
    LiteralEcho literal;
    literal.prepare (rate);

    std::mt19937 rng (22);
    const std::vector<int> blockSizes { 1, 64, 333, 512, 4096, 17, 1024 };
    EchoSettings settings;
    size_t start = 0;
    for (size_t b = 0; start < input.size(); ++b)
    {
        if (b % 5 == 4)
        {
            settings = randomSettings (rng);
        }
        processor.applySettings (settings);

        const auto count = std::min (blockSizes[b % blockSizes.size()], (int) (input.size() - start));
        processRange (processor, kernelOut, start, count);
        literal.process (literalOut.left.data() + start, literalOut.right.data() + start, count, settings);
        start += (size_t) count;
    }

    double worst = 0.0;
    for (size_t i = 0; i < input.size(); ++i)
        worst = std::max ({ worst, (double) std::abs (kernelOut.left[i] - literalOut.left[i]),
                            (double) std::abs (kernelOut.right[i] - literalOut.right[i]) });
    EXPECT_LT (worst, 1e-5);
    RecordProperty ("worstDifference", juce::String (worst, 10).toStdString());
}

INSTANTIATE_TEST_SUITE_P (RatesAndPaths, AgreesWithLiteralTranscription,
                          ::testing::Combine (::testing::Values (44100.0, 48000.0, 96000.0), kEveryPath),
                          nameOfRateAndPath);
// Every path does the same arithmetic in the same order, only more of it at a
// time, so a project sounds the same on every machine.
TEST (KernelPaths, GiveTheSameOutputBitForBit)
{
    SKIP_UNLESS_MACHINE_RUNS (Path::avx2);
    const auto input = makeSweepAndNoise (96000, 48000.0, 23);
    std::mt19937 rng (24);
    const auto settings = randomSettings (rng);

    std::array<Stereo, 2> outputs { input, input };
    for (auto path : { Path::baseline, Path::avx2 })
    {
        VeskProcessor processor;
        processor.useKernelPath (path);
        processor.prepareToPlay (48000.0, 4096);
        processor.applySettings (settings);
        processInBlocks (processor, outputs[(size_t) path], { 1, 333, 4096, 64 });
    }
    EXPECT_EQ (outputs[0].left, outputs[1].left);
    EXPECT_EQ (outputs[0].right, outputs[1].right);
}

// Audio broken by silences, through a kernel that skips the silent runs it can
// and one that computes every sample: the two must agree to the bit, however
// long the silence, whatever follows it and however the blocks fall.
struct SilenceCase
{
    const char* name;
    double rate;
    // The shortest and longest silence, in samples.
    size_t shortestGap, longestGap;
    bool oneChannel;
    // Settings the window never gives (NaN, infinities, far outside their
    // ranges), which a silence must not hide.
    bool settingsOutOfRange;
};

void PrintTo (const SilenceCase& c, std::ostream* os) { *os << c.name; }

std::string nameOfSilenceCase (const ::testing::TestParamInfo<std::tuple<SilenceCase, Path>>& param)
{
    return std::string (std::get<0> (param.param).name) + pathName (std::get<1> (param.param));
}

const float kOutOfRange[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -5.0f };

class SkippedSilence : public ::testing::TestWithParam<std::tuple<SilenceCase, Path>>
{
};

// Bursts of up to half a second between silences. A burst is noise, or now
// and then -0.0 or a denormal throughout, which sound silent but are not +0.0.
Stereo makeAudioWithSilences (const SilenceCase& c, size_t numSamples, std::mt19937& rng)
{
    Stereo s { std::vector<float> (numSamples), std::vector<float> (numSamples) };
    std::uniform_int_distribution<size_t> gap (c.shortestGap, c.longestGap), burst (1, (size_t) (c.rate / 2));
    std::uniform_int_distribution<int> kind (0, 7);
    const auto noise = makeNoise (numSamples, (unsigned) rng());
    for (size_t i = gap (rng); i < numSamples;)
    {
        const auto end = std::min (numSamples, i + burst (rng));
        const auto k = kind (rng);
        for (; i < end; ++i)
        {
            s.left[i] = k == 0 ? -0.0f : k == 1 ? 1e-40f : noise.left[i];
            s.right[i] = k == 0 ? -0.0f : k == 1 ? -1e-40f : noise.right[i];
        }
        i += gap (rng);
    }
    if (c.oneChannel)
        s.right = s.left;
    return s;
}

void processRangeOn (VeskProcessor& p, Stereo& s, size_t start, int count, bool oneChannel)
{
    if (! oneChannel)
    {
        processRange (p, s, start, count);
        return;
    }
    std::array<float*, 1> channel { s.left.data() + start };
    juce::AudioBuffer<float> block (channel.data(), 1, count);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
}

TEST_P (SkippedSilence, GivesTheSameBitsAsComputingEverySample)
{
    const auto& [c, path] = GetParam();
    SKIP_UNLESS_MACHINE_RUNS (path);
    std::mt19937 rng (41);
    const auto input = makeAudioWithSilences (c, (size_t) (12.0 * c.rate), rng);
    std::array<Stereo, 2> outputs { input, input };
    std::array<VeskProcessor, 2> processors;
    for (size_t n = 0; n < processors.size(); ++n)
    {
        processors[n].useKernelPath (path);
        processors[n].skipSilentRuns (n == 1);
        processors[n].prepareToPlay (c.rate, 4096);
    }

    // Random blocks, and random settings now and then, silences included.
    std::uniform_int_distribution<int> blockSize (1, 4096), settingsChange (0, 7);
    for (size_t start = 0; start < input.size();)
    {
        if (settingsChange (rng) == 0)
        {
            auto settings = randomSettings (rng);
            if (c.settingsOutOfRange)
                settingIn (settings, Settings::kAll[rng() % Settings::kAll.size()]) =
                    kOutOfRange[rng() % std::size (kOutOfRange)];
            for (auto& p : processors)
                p.applySettings (settings);
        }
        const auto count = std::min (blockSize (rng), (int) (input.size() - start));
        for (size_t n = 0; n < processors.size(); ++n)
            processRangeOn (processors[n], outputs[n], start, count, c.oneChannel);
        start += (size_t) count;
    }

    EXPECT_EQ (toBits (outputs[1].left), toBits (outputs[0].left));
    EXPECT_EQ (toBits (outputs[1].right), toBits (outputs[0].right));
    for (int v = 0; v < 3; ++v)
    {
        EXPECT_EQ (toBits (processors[1].getReadPosition (v)), toBits (processors[0].getReadPosition (v))) << v;
        EXPECT_EQ (processors[1].getWritePosition (v), processors[0].getWritePosition (v)) << v;
    }
}

const SilenceCase kSilenceCases[] {
    // Never long enough to empty a line: only the bookkeeping is tested.
    { "ShortGaps", 48000.0, 1, 300, false, false },
    // Around the time the first voice's line (24000 samples) and then the
    // second's and third's, each fed the one before, fall silent.
    { "GapsAroundTheLinesFallingSilent", 48000.0, 23990, 72010, false, false },
    { "GapsOfSeconds", 44100.0, 2, 3 * 44100, false, false },
    { "GapsOfSecondsInOneChannel", 96000.0, 5, 4 * 96000, true, false },
    { "GapsOfSecondsWithSettingsOutOfRange", 48000.0, 2, 2 * 48000, false, true },
};

INSTANTIATE_TEST_SUITE_P (CasesAndPaths, SkippedSilence,
                          ::testing::Combine (::testing::ValuesIn (kSilenceCases), kEveryPath), nameOfSilenceCase);

class LongSilence : public ::testing::TestWithParam<Path>
{
};

// Once the echoes have died away, silence in is silence out, +0.0 exactly; and
// the audio after it sounds as it would had every sample been computed.
TEST_P (LongSilence, ComesOutExactlyZeroAndTheAudioAfterItIsUnchanged)
{
    SKIP_UNLESS_MACHINE_RUNS (GetParam());
    constexpr double rate = 48000.0;
    constexpr size_t second = 48000;
    auto input = makeSweepAndNoise (8 * second, rate, 42);
    std::fill (input.left.begin() + second, input.left.end() - second, 0.0f);
    std::fill (input.right.begin() + second, input.right.end() - second, 0.0f);

    std::array<Stereo, 2> outputs { input, input };
    std::array<VeskProcessor, 2> processors;
    for (size_t n = 0; n < processors.size(); ++n)
    {
        processors[n].useKernelPath (GetParam());
        processors[n].skipSilentRuns (n == 1);
        processors[n].prepareToPlay (rate, 512);
        processInBlocks (processors[n], outputs[n], { 512 });
    }

    // Three voices in series, each echoing for half a second.
    const auto tailEnd = outputs[1].left.begin() + (long) (second + 3 * second / 2);
    const auto silenceEnd = outputs[1].left.end() - (long) second;
    EXPECT_TRUE (std::all_of (tailEnd, silenceEnd, [] (float x) { return toBits (x) == 0; }));
    EXPECT_TRUE (std::any_of (silenceEnd, outputs[1].left.end(), [] (float x) { return std::abs (x) > 0.0f; }));
    EXPECT_EQ (toBits (outputs[1].left), toBits (outputs[0].left));
    EXPECT_EQ (toBits (outputs[1].right), toBits (outputs[0].right));
}

INSTANTIATE_TEST_SUITE_P (Paths, LongSilence, kEveryPath, nameOfPath);
} // namespace
