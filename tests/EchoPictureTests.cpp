// The README's picture of the echoes: drawn from the processor's own output,
// with every marked echo where the effect puts it.

#include "EchoPicture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
using Source = ClickResponse::Source;

class ClickResponseAt : public ::testing::TestWithParam<double>
{
protected:
    static int lineLength (double rate) { return (int) (rate * 0.5); }

    // Voice v's taps lie n times an eighth of a second over v + 1 behind the
    // sound, n from 1 to the voice's repeats, wrapped into its line.
    static std::set<int> tapTimes (double rate, int voice)
    {
        std::set<int> times;
        const auto spacing = (int) (rate * 0.125 / (voice + 1));
        for (int n = 1; n <= 4; ++n)
            times.insert (n * spacing % lineLength (rate));
        return times;
    }
};

TEST_P (ClickResponseAt, TheOutputIsTheProcessorsOwn)
{
    const auto rate = GetParam();
    const auto response = clickResponse (rate);

    // The same click through a processor here, in blocks of another size.
    VeskProcessor processor;
    processor.prepareToPlay (rate, 333);
    auto click = makeImpulse ((size_t) rate);
    processInBlocks (processor, click, { 333 });
    EXPECT_EQ (response.output, click.left);

    ASSERT_FALSE (response.echoes.empty());
    for (const auto& echo : response.echoes)
        EXPECT_EQ (echo.level, std::abs (click.left[(size_t) echo.sample])) << echo.sample;
}

TEST_P (ClickResponseAt, TheClickComesFirstAndEveryEchoIsAPeakOfTheOutput)
{
    const auto response = clickResponse (GetParam());
    const auto& echoes = response.echoes;
    ASSERT_FALSE (echoes.empty());
    EXPECT_EQ (echoes.front().sample, 0);
    EXPECT_EQ (echoes.front().source, Source::dry);

    for (size_t e = 0; e < echoes.size(); ++e)
    {
        const auto at = echoes[e].sample;
        if (e > 0)
        {
            EXPECT_GT (at, echoes[e - 1].sample);
        }
        for (int i = std::max (0, at - 20); i < std::min ((int) response.output.size(), at + 20); ++i)
            EXPECT_LE (std::abs (response.output[(size_t) i]), echoes[e].level) << "near " << at;
    }
}

TEST_P (ClickResponseAt, EveryTapMarkSitsOnItsVoicesTapSpacing)
{
    const auto rate = GetParam();
    const auto response = clickResponse (rate);

    for (int voice = 0; voice < 3; ++voice)
    {
        SCOPED_TRACE (voice + 1);
        const auto expected = tapTimes (rate, voice);
        std::set<int> marked;
        for (const auto& echo : response.echoes)
            if (echo.source == Source::taps && echo.voice == voice)
                marked.insert (echo.sample);

        for (const auto sample : marked)
            EXPECT_EQ (expected.count (sample), 1u) << "a tap marked at sample " << sample;
        // The first tap of each voice is its own: no other voice's tap falls there.
        EXPECT_EQ (marked.count (*expected.begin() == 0 ? *std::next (expected.begin()) : *expected.begin()), 1u);
    }
}

// Each head moves on by its ratio every sample, as a 32-bit float, and wraps at
// the end of the line; where it wraps it meets the click recorded at the line's
// start, which comes back transposed. Voice 1 at unison wraps one line length
// after the click, less a sample; voice 2, three semitones up, sooner.
int sampleWhereTheHeadWraps (double rate, float semitones)
{
    const auto length = (float) (int) (rate * 0.5);
    const auto ratio = std::exp2 (semitones / 12.0f);
    auto head = 0.0f;
    for (int t = 0;; ++t)
    {
        head += ratio;
        if (head >= length)
            return t;
    }
}

TEST_P (ClickResponseAt, ThePitchedHeadsReplayTheClickWhereTheyMeetIt)
{
    const auto rate = GetParam();
    const auto response = clickResponse (rate);
    std::map<int, int> pitchedAt;
    for (const auto& echo : response.echoes)
        if (echo.source == Source::pitched)
            pitchedAt[echo.voice] = echo.sample;

    ASSERT_EQ (pitchedAt.count (0), 1u);
    EXPECT_EQ (pitchedAt[0], lineLength (rate) - 1);
    EXPECT_EQ (pitchedAt[0], sampleWhereTheHeadWraps (rate, 0.0f));
    ASSERT_EQ (pitchedAt.count (1), 1u);
    EXPECT_NEAR (pitchedAt[1], sampleWhereTheHeadWraps (rate, 3.0f), 1);
    EXPECT_LT (pitchedAt[1], pitchedAt[0]);
}

INSTANTIATE_TEST_SUITE_P (Rates, ClickResponseAt, ::testing::Values (44100.0, 48000.0, 96000.0));

// Each marked echo is drawn in its voice's colour where the axes put its time and level.
TEST (EchoPicture, DrawsEveryEchoInItsVoicesColourAtItsTimeAndLevel)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto response = clickResponse (48000.0);
    const auto image = drawClickResponse (response);
    ASSERT_EQ (image.getWidth(), EchoPictureLayout::width);
    ASSERT_EQ (image.getHeight(), EchoPictureLayout::height);

    std::set<juce::uint32> colours;
    for (const auto& echo : response.echoes)
    {
        const auto x = juce::roundToInt (EchoPictureLayout::xForSample (echo.sample, 48000.0));
        const auto y = juce::roundToInt (EchoPictureLayout::yForLevel (echo.level));
        const auto colour = EchoPictureLayout::colourFor (echo);
        const auto drawn = image.getPixelAt (x, y);
        for (const auto& [channel, expected] :
             { std::pair { drawn.getRed(), colour.getRed() }, std::pair { drawn.getGreen(), colour.getGreen() },
               std::pair { drawn.getBlue(), colour.getBlue() } })
            EXPECT_NEAR (channel, expected, 3) << "echo at sample " << echo.sample;
        colours.insert (colour.getARGB());
    }
    // The click and three voices, told apart.
    EXPECT_EQ (colours.size(), 4u);
}
} // namespace
