/*
 * Runs a VeskProcessor on impulses, noise and silence, and compares its output and positions with
 * worked values, with its own output under other settings or block sizes, and with a separate
 * ReferenceEcho. A test takes a ready processor from preparedProcessor, sends a Stereo buffer
 * through processInBlocks, which overwrites it with the output, then reads samples or positions.
 * The impulse tests share voiceOneAudible, so that voice 1's delays show up as sample numbers.
 * Their arithmetic rests on a line of half a second: 24000 samples at 48000 Hz, 22050 at 44100 Hz.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// The soft clip is a fast tanh: worked examples hold to within this of std::tanh.
constexpr float kClipTolerance = 1e-6f;

// The settings go in before prepareToPlay, so they hold from the first sample. The prepared size
// of 512 is no limit on what the tests send: some blocks have 4096 or even 48000 samples.
std::unique_ptr<VeskProcessor> preparedProcessor (double rate, const EchoSettings& settings = {})
{
    auto p = std::make_unique<VeskProcessor>();
    p->applySettings (settings);
    p->prepareToPlay (rate, 512);
    return p;
}

TEST (Kernel, WithNoMixEachVoiceStillSoftClips)
{
    EchoSettings settings;
    settings.setting (&VoiceSettings::mix) = 0.0f;
    auto p = preparedProcessor (44100.0, settings);
    Stereo one { { 1.0f }, { -1.0f } };
    processInBlocks (*p, one, { 1 });

    // With mix 0 a voice's output is tanh (0.85 x), and each voice feeds the next: 1.0 becomes
    // 0.691, then 0.528, then 0.421. The literal 0.4209 below checks the nested formula itself.
    const auto expected = std::tanh (0.85f * std::tanh (0.85f * std::tanh (0.85f)));
    EXPECT_NEAR (one.left[0], expected, kClipTolerance);
    EXPECT_NEAR (one.right[0], -expected, kClipTolerance);
    EXPECT_NEAR (one.left[0], 0.4209f, 1e-4f);
}

TEST (Kernel, SilenceStaysSilentAndLeavesTheLinesEmpty)
{
    auto p = preparedProcessor (48000.0);
    // 30000 samples are more than the 24000 slots of a line, so each slot has been written by the
    // time the whole line is scanned.
    Stereo silence { std::vector<float> (30000), std::vector<float> (30000) };
    processInBlocks (*p, silence, { 480 });
    const std::vector<float> zeros (30000);
    EXPECT_EQ (silence.left, zeros);
    EXPECT_EQ (silence.right, zeros);
    for (int v = 0; v < 3; ++v)
        EXPECT_EQ (p->getDelayLine (v).getMagnitude (0, 24000), 0.0f);
}

// Voices 2 and 3 with no tap gain and heads that miss the impulse pass voice 1's
// output through their dry share, so voice 1's taps and head can be read off the output.
EchoSettings voiceOneAudible()
{
    EchoSettings s;
    s.setting (&VoiceSettings::decay, 0) = 0.6f;
    s.setting (&VoiceSettings::decay, 1) = 0.0f;
    s.setting (&VoiceSettings::decay, 2) = 0.0f;
    // At zero semitones the head moves one slot per sample and stays one ahead of the slot being
    // written. Repeats keep their default, which the tests of the fourth tap count on.
    s.setting (&VoiceSettings::pitch, 0) = 0.0f;
    s.setting (&VoiceSettings::pitch, 1) = 3.0f;
    s.setting (&VoiceSettings::pitch, 2) = 2.0f;
    return s;
}

// One dryVoice for each remaining voice, in series. It holds only where the taps and heads of
// voices 2 and 3 add nothing.
float throughVoicesTwoAndThree (float voiceOneOutput, float mix)
{
    return dryVoice (dryVoice (voiceOneOutput, mix), mix);
}

TEST (Kernel, AtFortyEightKilohertzTheFourthTapReadsTheSampleJustRecorded)
{
    const auto settings = voiceOneAudible();
    auto p = preparedProcessor (48000.0, settings);
    auto impulse = makeImpulse (1);
    processInBlocks (*p, impulse, { 1 });

    const auto m = settings.setting (&VoiceSettings::mix);
    // Taps are 6000 samples apart here, so the fourth lies 24000 back, a full line, and lands on
    // the slot just written. It adds 0.3 x 0.6^4 = 0.0389 to the wet share at once, while the head
    // is already on slot 1, still empty.
    const auto voiceOne = std::tanh (0.85f * ((1.0f - m) * 1.0f + m * 0.3f * std::pow (0.6f, 4.0f)));
    EXPECT_NEAR (impulse.left[0], throughVoicesTwoAndThree (voiceOne, m), kClipTolerance);
}

TEST (Kernel, AtFortyFourKilohertzTheFourthTapAndThePitchedHeadArriveAtTheEndOfTheLine)
{
    const auto settings = voiceOneAudible();
    auto p = preparedProcessor (44100.0, settings);
    // An eighth of a second is 5512.5 samples, cut to 5512. That lost half sample, four times
    // over, keeps the fourth tap and the head on separate output samples, where each can be
    // checked alone.
    auto impulse = makeImpulse (22050);
    processInBlocks (*p, impulse, { 512 });

    const auto m = settings.setting (&VoiceSettings::mix);
    // The fourth tap lies 4 x 5512 = 22048 samples back, two short of the line...
    const auto fourthTap = std::tanh (0.85f * m * 0.3f * std::pow (0.6f, 4.0f));
    // ...and the head, one sample ahead of the write position, wraps onto the impulse after L - 1.
    const auto pitched = std::tanh (0.85f * m * 0.7f);

    EXPECT_EQ (impulse.left[22047], 0.0f);
    EXPECT_NEAR (impulse.left[22048], throughVoicesTwoAndThree (fourthTap, m), kClipTolerance);
    EXPECT_NEAR (impulse.left[22049], throughVoicesTwoAndThree (pitched, m), kClipTolerance);
    EXPECT_EQ (impulse.right[22049], impulse.left[22049]);
}

// The first sample at which two impulse responses part shows where a tap lands.
size_t firstDifference (double rate, const EchoSettings& a, const EchoSettings& b, size_t length)
{
    // Both processors start fresh and get the same impulse, so a difference can come only from the
    // settings. If the responses agree throughout, std::mismatch stops at the end and the result
    // is length itself.
    auto pa = preparedProcessor (rate, a), pb = preparedProcessor (rate, b);
    auto ra = makeImpulse (length), rb = makeImpulse (length);
    processInBlocks (*pa, ra, { 512 });
    processInBlocks (*pb, rb, { 512 });
    const auto mismatch = std::mismatch (ra.left.begin(), ra.left.end(), rb.left.begin());
    return (size_t) std::distance (ra.left.begin(), mismatch.first);
}

TEST (Kernel, TapsBeyondTheLineWrapAroundIt)
{
    // A wrapped tap is heard as a shorter delay. Four spacings fall two samples short of the line,
    // so tap 5 sounds at 5510, before tap 1 at 5512, tap 9 at 5508 and tap 13 at 5506.
    auto four = voiceOneAudible(), five = four, sixteen = four;
    five.setting (&VoiceSettings::repeats, 0) = 5.0f;
    sixteen.setting (&VoiceSettings::repeats, 0) = 16.0f;
    // Tap 5 lies 27560 samples back: (w - 27560) mod 22050 is w - 5510.
    EXPECT_EQ (firstDifference (44100.0, four, five, 22050), 5510u);
    // Of taps 5 to 16, tap 13 reaches the impulse first: 13 x 5512 = 71656, and 71656 mod 22050 = 5506.
    EXPECT_EQ (firstDifference (44100.0, four, sixteen, 22050), 5506u);
}

TEST (Kernel, TapCountIsTheWholePartOfRepeatsButAtLeastOne)
{
    auto withRepeats = [] (float r)
    {
        auto s = voiceOneAudible();
        s.setting (&VoiceSettings::repeats, 0) = r;
        return s;
    };
    // Cut to whole numbers these are 0, 0, 1 and -3, and the minimum of one makes each a single
    // tap. A result of 20000, the full length, means that no sample differed.
    for (const auto r : { 0.0f, 0.5f, 1.9f, -3.0f })
        EXPECT_EQ (firstDifference (48000.0, withRepeats (1.0f), withRepeats (r), 20000), 20000u) << r;
    // The second tap, 12000 samples back, is what 2.0 adds.
    EXPECT_EQ (firstDifference (48000.0, withRepeats (1.9f), withRepeats (2.0f), 20000), 12000u);
}

struct HeadCase
{
    float semitones;
    // The ratio times 1000, starting from position 0: 12 semitones double the speed, -12 halve it.
    float headAfter1000;
};

class PitchedHead : public ::testing::TestWithParam<HeadCase>
{
};

TEST_P (PitchedHead, MovesByTheTranspositionRatioPerSample)
{
    EchoSettings s;
    s.setting (&VoiceSettings::pitch, 0) = GetParam().semitones;
    s.setting (&VoiceSettings::pitch, 1) = GetParam().semitones;
    s.setting (&VoiceSettings::pitch, 2) = GetParam().semitones;
    auto p = preparedProcessor (48000.0, s);
    auto noise = makeNoise (1000, 4);
    processInBlocks (*p, noise, { 100 });
    // Equality can be exact: the ratios 2, 0.5 and 1 and their sums have exact float values, and
    // 2000 is well inside the 24000-slot line, so nothing wraps.
    EXPECT_EQ (p->getReadPosition (0), GetParam().headAfter1000);
}

INSTANTIATE_TEST_SUITE_P (Octaves, PitchedHead,
                          ::testing::Values (HeadCase { 12.0f, 2000.0f }, HeadCase { -12.0f, 500.0f },
                                             HeadCase { 0.0f, 1000.0f }));

TEST (Kernel, ChangingPitchKeepsTheHeadWhereItIs)
{
    auto p = preparedProcessor (48000.0);
    auto noise = makeNoise (1000, 5);
    processInBlocks (*p, noise, { 1000 });
    const auto head = p->getReadPosition (0);
    // The pitch changes in the running processor, without a new prepareToPlay. The next sample
    // must add 2 to the old head; a head worked out from elapsed time and the new ratio would
    // jump.
    p->setting (&VoiceSettings::pitch, 0).store (12.0f);
    auto one = makeNoise (1, 6);
    processInBlocks (*p, one, { 1 });
    EXPECT_EQ (p->getReadPosition (0), head + 2.0f);
}

TEST (Kernel, AHeadLeftBeyondAShorterLineComesBackOneLineLengthPerSample)
{
    EchoSettings s;
    s.setting (&VoiceSettings::pitch, 0) = 0.0f;
    s.setting (&VoiceSettings::pitch, 1) = 0.0f;
    s.setting (&VoiceSettings::pitch, 2) = 0.0f;
    auto p = preparedProcessor (192000.0, s);
    auto noise = makeNoise (90000, 7);
    processInBlocks (*p, noise, { 4096 });
    ASSERT_EQ (p->getReadPosition (0), 90000.0f);

    // The line shrinks from 96000 to 22050 slots while the head stays at 90000. Each sample adds 1
    // and takes off one line length at most: 90000 + 1 - 22050 = 67951. From 1804 the head is
    // inside again and just steps to 1805.
    p->prepareToPlay (44100.0, 512);
    for (const auto expected : { 67951.0f, 45902.0f, 23853.0f, 1804.0f, 1805.0f })
    {
        auto one = makeNoise (1, 8);
        processInBlocks (*p, one, { 1 });
        EXPECT_EQ (p->getReadPosition (0), expected);
        // For the first three of these samples the head is still outside the line, and the output
        // must be a finite number even then.
        EXPECT_TRUE (std::isfinite (one.left[0]));
    }
}

TEST (Kernel, AnEmptyBlockChangesNothing)
{
    auto p = preparedProcessor (44100.0);
    auto noise = makeNoise (100, 9);
    processInBlocks (*p, noise, { 100 });
    const auto head = p->getReadPosition (1);

    // One buffer has channels but no samples, the other 64 samples but no channels. The second
    // must not move the positions either, although its length is not zero.
    juce::AudioBuffer<float> empty (2, 0), noChannels (0, 64);
    juce::MidiBuffer midi;
    p->processBlock (empty, midi);
    p->processBlock (noChannels, midi);
    for (int v = 0; v < 3; ++v)
        EXPECT_EQ (p->getWritePosition (v), 100);
    EXPECT_EQ (p->getReadPosition (1), head);
}

TEST (Kernel, AOneChannelBlockIsTheLeftSideOfAStereoBlockWithEqualSides)
{
    auto mono = preparedProcessor (44100.0), stereo = preparedProcessor (44100.0);
    const auto noise = makeNoise (30000, 10);
    auto monoOut = noise.left;
    Stereo stereoOut { noise.left, noise.left };

    for (size_t start = 0; start < noise.size(); start += 500)
    {
        // The block points into monoOut, so the output replaces the input there. 30000 samples
        // make 60 whole blocks and run past the 22050-slot line, so the wrap is compared too.
        std::array<float*, 1> channel { monoOut.data() + start };
        juce::AudioBuffer<float> block (channel.data(), 1, 500);
        juce::MidiBuffer midi;
        mono->processBlock (block, midi);
    }
    processInBlocks (*stereo, stereoOut, { 500 });
    EXPECT_EQ (monoOut, stereoOut.left);
}

TEST (Kernel, OutputDoesNotDependOnHowTheStreamIsCutIntoBlocks)
{
    const auto input = makeNoise (48000, 11);
    auto whole = input;
    // The yardstick is one single block. The comparisons are exact, so not even rounding may
    // depend on where a block ends.
    processInBlocks (*preparedProcessor (48000.0), whole, { 48000 });

    for (const auto& sizes :
         std::vector<std::vector<int>> { { 1 }, { 37 }, { 512 }, { 4096 }, { 1, 300, 7, 4096, 64 } })
    {
        auto cut = input;
        processInBlocks (*preparedProcessor (48000.0), cut, sizes);
        EXPECT_EQ (cut.left, whole.left) << sizes.size() << " sizes starting " << sizes[0];
        EXPECT_EQ (cut.right, whole.right);
    }
}

// Seconds of noise through the processor and through the reference, with the
// settings moved between blocks across the whole range of every control.
class AgreesWithReference : public ::testing::TestWithParam<double>
{
};

TEST_P (AgreesWithReference, OverSecondsOfNoise)
{
    const auto rate = GetParam();
    const auto blockSize = 1024;
    const auto numBlocks = (int) (3.0 * rate / blockSize);
    VeskProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    ReferenceEcho reference (rate);
    std::mt19937 rng (12);
    EchoSettings settings;

    double worst = 0.0;
    for (int b = 0; b < numBlocks; ++b)
    {
        // The settings change before blocks 15, 31 and so on, so the first 15 blocks run on the
        // defaults.
        if (b % 16 == 15)
        {
            settings = randomSettings (rng);
        }
        processor.applySettings (settings);

        auto block = makeNoise ((size_t) blockSize, (unsigned) b);
        // Copied before processInBlocks overwrites block, so that both echoes hear the same noise.
        std::vector<double> left (block.left.begin(), block.left.end()), right (block.right.begin(), block.right.end());
        processInBlocks (processor, block, { blockSize });
        reference.process (left, right, settings);

        for (size_t i = 0; i < (size_t) blockSize; ++i)
            worst = std::max ({ worst, std::abs (block.left[i] - left[i]), std::abs (block.right[i] - right[i]) });
    }
    // One figure covers both channels and all blocks. A failed EXPECT does not stop the test, so
    // the figure is recorded either way.
    EXPECT_LT (worst, 1e-5);
    RecordProperty ("worstDifference", juce::String (worst, 10).toStdString());
}

INSTANTIATE_TEST_SUITE_P (Rates, AgreesWithReference, ::testing::Values (44100.0, 48000.0, 96000.0));
} // namespace
