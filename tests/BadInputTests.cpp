// Blocks, samples, rates and lifecycles that a careless or unusual host may
// hand the processor. None may crash it or send an index outside a line (the
// AddressSanitizer build of these tests checks every access), and each has a
// result that can be stated.

#include "ReliabilitySupport.h"

#include <gtest/gtest.h>

namespace
{
constexpr int kVoices = VeskProcessor::kNumVoices;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

juce::AudioBuffer<float> noiseBuffer (int channels, int samples, unsigned seed)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, dist (rng));
    return buffer;
}

bool sameSamples (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b, int channelB)
{
    return a.getNumSamples() == b.getNumSamples() &&
           std::equal (a.getReadPointer (channelA), a.getReadPointer (channelA) + a.getNumSamples(),
                       b.getReadPointer (channelB));
}

void process (VeskProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

struct BlockShape
{
    const char* name;
    int channels;
    int samples;
};

// Every shape after a second of ordinary stereo audio, so the lines and heads
// are somewhere in the middle when the odd block arrives.
class OddBlock : public ::testing::TestWithParam<BlockShape>
{
protected:
    void SetUp() override
    {
        p.prepareToPlay (44100.0, kPreparedMaximum);
        auto warmUp = makeNoise (44100, 1);
        processInBlocks (p, warmUp, { kPreparedMaximum });
        for (int v = 0; v < kVoices; ++v)
        {
            writesBefore[(size_t) v] = p.getWritePosition (v);
            readsBefore[(size_t) v] = p.getReadPosition (v);
        }
    }

    static constexpr int kPreparedMaximum = 512;
    VeskProcessor p;
    std::array<int, kVoices> writesBefore {};
    std::array<float, kVoices> readsBefore {};
};

TEST_P (OddBlock, IsHandledAndLeavesEveryPositionInsideItsLine)
{
    const auto shape = GetParam();
    auto block = noiseBuffer (shape.channels, shape.samples, 2);
    const auto input = block;

    // The first two channels as an ordinary stereo block would come out.
    VeskProcessor twin;
    twin.prepareToPlay (44100.0, kPreparedMaximum);
    auto warmUp = makeNoise (44100, 1);
    processInBlocks (twin, warmUp, { kPreparedMaximum });
    auto stereo = noiseBuffer (2, shape.samples, 2);
    if (shape.channels >= 2)
        process (twin, stereo);

    process (p, block);
    ASSERT_TRUE (positionsInsideLines (p));

    if (shape.channels == 0 || shape.samples == 0)
    {
        // Nothing to do: nothing moves and nothing is written.
        for (int c = 0; c < shape.channels; ++c)
            EXPECT_TRUE (sameSamples (block, c, input, c));
        for (int v = 0; v < kVoices; ++v)
        {
            EXPECT_EQ (p.getWritePosition (v), writesBefore[(size_t) v]);
            EXPECT_EQ (p.getReadPosition (v), readsBefore[(size_t) v]);
        }
        return;
    }

    for (int v = 0; v < kVoices; ++v)
        EXPECT_EQ (p.getWritePosition (v), (writesBefore[(size_t) v] + shape.samples) % p.getDelayLength (v));

    for (int c = 0; c < std::min (2, shape.channels); ++c)
        EXPECT_TRUE (allSound (block.getReadPointer (c), shape.samples)) << "channel " << c;

    if (shape.channels >= 2)
    {
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE (sameSamples (block, c, stereo, c)) << "channel " << c << " differs from a stereo block";
    }

    for (int c = 2; c < shape.channels; ++c)
        EXPECT_TRUE (sameSamples (block, c, input, c)) << "channel " << c << " was touched";
}

INSTANTIATE_TEST_SUITE_P (Shapes, OddBlock,
                          ::testing::Values (BlockShape { "NoSamples", 2, 0 }, BlockShape { "OneSample", 2, 1 },
                                             BlockShape { "NoChannels", 0, 256 },
                                             BlockShape { "NoChannelsNoSamples", 0, 0 }, BlockShape { "Mono", 1, 300 },
                                             BlockShape { "MonoOneSample", 1, 1 },
                                             BlockShape { "ThreeChannels", 3, 300 },
                                             BlockShape { "EightChannels", 8, 100 },
                                             // Larger than the prepared maximum, and larger than a line.
                                             BlockShape { "SixteenTimesThePreparedMaximum", 2, 8192 },
                                             BlockShape { "LongerThanALine", 2, 30000 },
                                             BlockShape { "LongerThanALineWithFourChannels", 4, 30000 }),
                          [] (const auto& row) { return std::string (row.param.name); });

// Samples that are not numbers, or infinitely loud, reach a voice's line and
// spread from voice to voice. Once finite input resumes, each line is rewritten
// within one line length, so three line lengths (one per voice in the chain)
// plus the block in which the input turned finite see the output finite again.
struct BadStretch
{
    const char* name;
    float value;
    bool left, right;
    int length; // samples of bad input
    int blockSize;
    float mix = 1.0f;
};

class NonFiniteInput : public ::testing::TestWithParam<BadStretch>
{
};

TEST_P (NonFiniteInput, OutputIsFiniteAgainWithinThreeLinesAndABlock)
{
    const auto bad = GetParam();
    constexpr double rate = 44100.0;
    VeskProcessor p;
    std::mt19937 rng (3);
    p.applySettings (randomSettings (rng));
    // Voice 1 with every tap and the slowest head, so the bad samples are read
    // for as long as they stay in its line.
    p.setting (&VoiceSettings::repeats, 0).store (16.0f);
    p.setting (&VoiceSettings::decay, 0).store (0.95f);
    p.setting (&VoiceSettings::pitch, 0).store (-12.0f);
    p.setting (&VoiceSettings::mix).store (bad.mix);
    p.prepareToPlay (rate, bad.blockSize);
    const auto lineLength = p.getDelayLength (0);

    const auto lead = 20000;
    const auto follow = 3 * lineLength + 3 * bad.blockSize;
    auto stream = makeNoise ((size_t) (lead + bad.length + follow), 4);
    for (int i = lead; i < lead + bad.length; ++i)
    {
        if (bad.left)
            stream.left[(size_t) i] = bad.value;
        if (bad.right)
            stream.right[(size_t) i] = bad.value;
    }
    processInBlocks (p, stream, { bad.blockSize });
    ASSERT_TRUE (positionsInsideLines (p));

    const auto resumed = lead + bad.length;
    int lastNonFinite = -1;
    for (size_t i = 0; i < stream.size(); ++i)
        if (! std::isfinite (stream.left[i]) || ! std::isfinite (stream.right[i]))
            lastNonFinite = (int) i;

    ASSERT_GE (lastNonFinite, lead) << "the bad input never showed: the case proves nothing";
    EXPECT_LT (lastNonFinite - resumed, 3 * lineLength + bad.blockSize);
    EXPECT_TRUE (allSound (stream.left.data(), lead));
    EXPECT_TRUE (allSound (stream.left.data() + lastNonFinite + 1, (int) stream.size() - lastNonFinite - 1));
    EXPECT_TRUE (allSound (stream.right.data() + lastNonFinite + 1, (int) stream.size() - lastNonFinite - 1));
}

INSTANTIATE_TEST_SUITE_P (Values, NonFiniteInput,
                          ::testing::Values (BadStretch { "OneNaNSampleLeft", kNaN, true, false, 1, 512 },
                                             BadStretch { "OneNaNSampleRight", kNaN, false, true, 1, 512 },
                                             BadStretch { "NaNBlock", kNaN, true, true, 512, 512 },
                                             BadStretch { "PositiveInfinity", kInf, true, true, 100, 256 },
                                             BadStretch { "NegativeInfinityLeft", -kInf, true, false, 100, 256 },
                                             BadStretch { "NaNForLongerThanALine", kNaN, true, true, 30000, 1024 },
                                             BadStretch { "InfinityInOneSampleBlocks", kInf, true, true, 3, 1 },
                                             BadStretch { "NaNInLargeBlocks", kNaN, true, false, 50, 8192 },
                                             // Finite, but the tap sum overflows to infinity and the
                                             // dry-only blend takes zero times it.
                                             BadStretch { "LargestFiniteValue", kMax, true, true, 100, 512, 0.0f }),
                          [] (const auto& row) { return std::string (row.param.name); });

// An overload far beyond full scale still comes out within one: the soft clip
// takes whatever the blend gives it, as long as the blend stays finite. (The
// largest floats do not: see LargestFiniteValue above.)
TEST (LoudInput, OverloadsWithinTheFloatRangeComeOutSound)
{
    for (const auto level : { 1.0e3f, 1.0e20f, 1.0e37f })
    {
        for (const auto mix : { 0.0f, 0.5f, 1.0f })
        {
            VeskProcessor p;
            p.prepareToPlay (44100.0, 512);
            for (int v = 0; v < kVoices; ++v)
            {
                p.setting (&VoiceSettings::repeats, v).store (16.0f);
                p.setting (&VoiceSettings::decay, v).store (0.95f);
            }
            p.setting (&VoiceSettings::mix).store (mix);
            Stereo loud { std::vector<float> (30000, level), std::vector<float> (30000, -level) };
            processInBlocks (p, loud, { 512 });
            EXPECT_TRUE (allSound (loud.left.data(), (int) loud.size())) << level << " at mix " << mix;
            EXPECT_TRUE (allSound (loud.right.data(), (int) loud.size())) << level << " at mix " << mix;
        }
    }
}

// Settings that no control produces must still keep every index inside the
// line; the kernel bounds the tap count and the transposition itself.
TEST (OutOfRangeSettings, KeepEveryIndexInsideTheLine)
{
    struct Case
    {
        const char* name;
        float repeats, pitch;
    };
    const Case cases[] {
        { "no number", kNaN, kNaN },     { "infinite", kInf, kInf },        { "minus infinity", -kInf, -kInf },
        { "far above", 1.0e9f, 500.0f }, { "far below", -1.0e9f, -500.0f }, { "just above", 17.0f, 12.5f },
        { "largest float", kMax, kMax }, { "zero", 0.0f, -0.0f },
    };

    for (const auto& c : cases)
    {
        VeskProcessor p;
        p.prepareToPlay (48000.0, 512);
        for (int v = 0; v < kVoices; ++v)
        {
            p.setting (&VoiceSettings::repeats, v).store (c.repeats);
            p.setting (&VoiceSettings::pitch, v).store (c.pitch);
        }
        auto noise = makeNoise (60000, 5);
        processInBlocks (p, noise, { 512, 3, 4096 });
        EXPECT_TRUE (positionsInsideLines (p)) << c.name;
        EXPECT_TRUE (allSound (noise.left.data(), (int) noise.size())) << c.name;
        EXPECT_TRUE (allSound (noise.right.data(), (int) noise.size())) << c.name;
    }
}

// A decay or mix that is not a number poisons what the voices produce while it
// lasts; the lines hold only input, so once the setting is sound again the
// chain clears within three line lengths, as after bad input.
TEST (OutOfRangeSettings, ANonFiniteDecayOrMixLeavesNoLastingHarm)
{
    struct Case
    {
        const char* name;
        std::function<void (VeskProcessor&, float)> set;
    };
    const Case cases[] {
        { "decay", [] (VeskProcessor& p, float x) { p.setting (&VoiceSettings::decay, 1).store (x); } },
        { "mix", [] (VeskProcessor& p, float x) { p.setting (&VoiceSettings::mix).store (x); } },
    };

    for (const auto& c : cases)
    {
        VeskProcessor p;
        p.prepareToPlay (44100.0, 512);
        const auto lineLength = p.getDelayLength (0);
        auto noise = makeNoise ((size_t) (4 * lineLength), 6);
        const auto before = p.setting (&VoiceSettings::decay, 1).load(),
                   mixBefore = p.setting (&VoiceSettings::mix).load();
        auto first = makeNoise (512, 5);
        processInBlocks (p, first, { 512 });

        c.set (p, kNaN);
        processInBlocks (p, noise, { 512 });
        ASSERT_FALSE (std::isfinite (noise.left.back())) << c.name << ": the bad setting never showed";

        p.setting (&VoiceSettings::decay, 1).store (before);
        p.setting (&VoiceSettings::mix).store (mixBefore);
        auto after = makeNoise ((size_t) (3 * lineLength + 2048), 7);
        processInBlocks (p, after, { 512 });
        const auto tail = (int) after.size() - (3 * lineLength + 512);
        EXPECT_TRUE (allSound (after.left.data() + 3 * lineLength + 512, tail)) << c.name;
        EXPECT_TRUE (allSound (after.right.data() + 3 * lineLength + 512, tail)) << c.name;
        EXPECT_TRUE (positionsInsideLines (p));
    }
}

// The rates at the ends of what hosts offer, checked against the reference
// model of the chain as the usual rates are.
class UnusualRate : public ::testing::TestWithParam<double>
{
};

TEST_P (UnusualRate, SizesTheLinesAndAgreesWithTheReference)
{
    const auto rate = GetParam();
    VeskProcessor p;
    p.prepareToPlay (rate, 512);
    for (int v = 0; v < kVoices; ++v)
        ASSERT_EQ (p.getDelayLength (v), (int) (rate / 2));

    ReferenceEcho reference (rate);
    std::mt19937 rng (8);
    std::uniform_int_distribution<int> blockSizes (1, 4096);
    const auto total = std::max (20000, (int) (1.5 * rate));
    double worst = 0.0;
    for (int done = 0, b = 0; done < total; ++b)
    {
        const auto settings = randomSettings (rng);
        p.applySettings (settings);
        const auto size = std::min (blockSizes (rng), total - done);
        auto block = makeNoise ((size_t) size, (unsigned) b);
        std::vector<double> left (block.left.begin(), block.left.end()), right (block.right.begin(), block.right.end());
        processInBlocks (p, block, { size });
        reference.process (left, right, settings);
        ASSERT_TRUE (positionsInsideLines (p)) << "after " << done << " samples";
        ASSERT_TRUE (allSound (block.left.data(), size));
        ASSERT_TRUE (allSound (block.right.data(), size));
        for (size_t i = 0; i < (size_t) size; ++i)
            worst = std::max ({ worst, std::abs (block.left[i] - left[i]), std::abs (block.right[i] - right[i]) });
        done += size;
    }
    EXPECT_LT (worst, 1e-5);
}

INSTANTIATE_TEST_SUITE_P (Rates, UnusualRate, ::testing::Values (8000.0, 22050.0, 192000.0, 384000.0),
                          [] (const auto& row) { return std::to_string ((int) row.param) + "Hz"; });

// No host runs this slowly, but any rate from 2 Hz gives a line of its own. At
// these a block holds many line lengths, and below 256 Hz a line is shorter
// than the stretch of samples the kernel works on at once.
INSTANTIATE_TEST_SUITE_P (TinyRates, UnusualRate, ::testing::Values (2.0, 3.0, 100.0, 255.0, 256.0, 1000.0),
                          [] (const auto& row) { return std::to_string ((int) row.param) + "Hz"; });

// Preparing again at a lower rate shortens the lines under read heads that may
// lie far beyond them; each head comes back one line length per sample.
TEST (RateDrop, ReadHeadsComeBackIntoTheShorterLine)
{
    struct Case
    {
        double from, to;
    };
    for (const auto c : { Case { 384000.0, 8000.0 }, Case { 192000.0, 22050.0 }, Case { 96000.0, 44100.0 },
                          Case { 48000.0, 44100.0 } })
    {
        SCOPED_TRACE (std::to_string (c.from) + " Hz to " + std::to_string (c.to) + " Hz");
        VeskProcessor p;
        EchoSettings s;
        s.setting (&VoiceSettings::pitch, 0) = 12.0f;
        s.setting (&VoiceSettings::pitch, 1) = 7.0f;
        s.setting (&VoiceSettings::pitch, 2) = -12.0f;
        p.applySettings (s);
        p.prepareToPlay (c.from, 512);
        // Long enough for voice 1's head, moving two samples per sample, to lie
        // beyond the shorter line.
        auto noise = makeNoise ((size_t) (0.49 * c.from), 9);
        processInBlocks (p, noise, { 512 });

        p.prepareToPlay (c.to, 512);
        const auto length = (float) p.getDelayLength (0);
        ASSERT_GE (p.getReadPosition (0), length);
        auto stepByStep = makeNoise (64, 10);
        for (int i = 0; i < 64; ++i)
        {
            Stereo one { { stepByStep.left[(size_t) i] }, { stepByStep.right[(size_t) i] } };
            processInBlocks (p, one, { 1 });
            ASSERT_TRUE (isSoundSample (one.left[0]) && isSoundSample (one.right[0])) << "sample " << i;
            for (int v = 0; v < kVoices; ++v)
                ASSERT_GE (p.getReadPosition (v), 0.0f);
        }
        // 64 samples bring back any head up to 64 lines away: 192000 / 4000 is 48.
        EXPECT_TRUE (positionsInsideLines (p));
        for (int v = 0; v < kVoices; ++v)
            EXPECT_LT (p.getReadPosition (v), length);
    }
}

// Hosts prepare and release many times over a session, at changing rates and
// block sizes, sometimes processing right after a release without preparing.
TEST (Lifecycle, ManyPrepareAndReleaseCyclesStaySound)
{
    VeskProcessor p;
    std::mt19937 rng (11);
    const double rates[] { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 };
    std::uniform_int_distribution<size_t> pickRate (0, std::size (rates) - 1);
    std::uniform_int_distribution<int> blockSizes (1, 2048), action (0, 9);

    for (int cycle = 0; cycle < 400; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        p.prepareToPlay (rates[pickRate (rng)], blockSizes (rng));
        if (action (rng) == 0)
            p.prepareToPlay (p.getSampleRateInUse(), blockSizes (rng)); // prepared twice in a row

        p.applySettings (randomSettings (rng));
        auto noise = makeNoise ((size_t) blockSizes (rng) * 3, (unsigned) cycle);
        processInBlocks (p, noise, { blockSizes (rng) });
        ASSERT_TRUE (positionsInsideLines (p));
        ASSERT_TRUE (allSound (noise.left.data(), (int) noise.size()));

        p.releaseResources();
        if (action (rng) < 3)
            p.releaseResources(); // released twice in a row

        if (action (rng) < 5)
        {
            // Straight after a release: the lines are silent, so silence in is
            // silence out, and nothing recorded before the release comes back.
            const auto size = blockSizes (rng);
            Stereo silence { std::vector<float> ((size_t) size), std::vector<float> ((size_t) size) };
            processInBlocks (p, silence, { size });
            ASSERT_TRUE (positionsInsideLines (p));
            const std::vector<float> zeros ((size_t) size);
            ASSERT_EQ (silence.left, zeros);
            ASSERT_EQ (silence.right, zeros);

            auto after = makeNoise ((size_t) size, (unsigned) cycle + 1000u);
            processInBlocks (p, after, { size });
            ASSERT_TRUE (positionsInsideLines (p));
            ASSERT_TRUE (allSound (after.left.data(), size));
        }
    }
}
} // namespace
