// The kernel's fast paths against their plain counterparts: the vectorised
// soft clip against std::tanh, and the whole kernel against the literal
// transcription of the echo steps that the benchmark measures it beside.

#include "LiteralEcho.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
float fromBits (uint32_t bits)
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

TEST (SoftClip, StaysWithinAMillionthOfTanhOverTheWholeFloatRange)
{
    // Every 61st bit pattern walks through all exponents and signs, NaNs included.
    std::vector<float> samples;
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 61)
        samples.push_back (fromBits ((uint32_t) bits));
    const auto inputs = samples;
    VeskProcessor::tanhInPlace (samples.data(), (int) samples.size());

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

TEST (SoftClip, HandlesTheExtremes)
{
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
        VeskProcessor::tanhInPlace (&x, 1);
        EXPECT_NEAR (x, c.out, 1e-6f) << c.in;
        EXPECT_EQ (std::signbit (x), std::signbit (c.in)) << c.in;
    }

    auto nan = std::numeric_limits<float>::quiet_NaN();
    VeskProcessor::tanhInPlace (&nan, 1);
    EXPECT_TRUE (std::isnan (nan));
}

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

class AgreesWithLiteralTranscription : public ::testing::TestWithParam<double>
{
};

TEST_P (AgreesWithLiteralTranscription, WithSettingsChangingBetweenBlocks)
{
    const auto rate = GetParam();
    const auto input = makeSweepAndNoise ((size_t) (4.0 * rate), rate, 21);
    auto kernelOut = input, literalOut = input;

    VeskProcessor processor;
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
        applySettings (processor, settings);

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

INSTANTIATE_TEST_SUITE_P (Rates, AgreesWithLiteralTranscription, ::testing::Values (44100.0, 48000.0, 96000.0));
} // namespace
