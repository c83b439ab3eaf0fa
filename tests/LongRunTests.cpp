// One instance over a long session: more than half an hour of audio, in
// blocks of random sizes, with the settings moving as a user would move them.
// Whatever the input does, finite input gives finite output within the soft
// clip's reach, and no position wanders out of its line.

#include "ReliabilitySupport.h"

#include <gtest/gtest.h>

namespace
{
// Input that a session throws at an echo: ordinary noise, near-silence deep in
// the denormal range (flushed to zero inside each block), and overloads well
// past full scale.
class SessionInput
{
public:
    explicit SessionInput (unsigned seed) : rng (seed)
    {
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        noise.resize (1 << 20);
        for (auto& s : noise)
            s = dist (rng);
    }

    // Fills one block, in a character drawn anew for each block.
    void fill (float* left, float* right, int numSamples)
    {
        const auto character = std::uniform_int_distribution<int> (0, 19) (rng);
        const auto gain = character == 0 ? 1.0e-39f : character == 1 ? 4.0f : character == 2 ? 0.0f : 1.0f;
        auto start = std::uniform_int_distribution<size_t> (0, noise.size() - 1) (rng);
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = gain * noise[(start + (size_t) i) % noise.size()];
            right[i] = gain * noise[(start + (size_t) i + 4099) % noise.size()];
        }
    }

    std::mt19937 rng;

private:
    std::vector<float> noise;
};

TEST (LongRun, HalfAnHourOfAudioInRandomBlocksWithMovingSettings)
{
    constexpr double rate = 48000.0;
    constexpr auto totalSamples = (long long) (31 * 60 * rate);
    constexpr int largestBlock = 4096;

    VeskProcessor p;
    p.prepareToPlay (rate, 512);
    SessionInput input (1);
    auto& rng = input.rng;
    std::uniform_int_distribution<int> blockSizes (1, largestBlock), percent (0, 99);

    juce::AudioBuffer<float> buffer (2, largestBlock);
    juce::MidiBuffer midi;
    long long done = 0;
    int blocks = 0;

    while (done < totalSamples)
    {
        // Now and then a control moves; voice 1's transposition stays at zero
        // so that its head has a known place throughout: on the write position.
        if (percent (rng) < 30)
        {
            auto settings = randomSettings (rng);
            settings.setting (&VoiceSettings::pitch, 0) = 0.0f;
            p.applySettings (settings);
        }

        const auto size = (int) std::min<long long> (blockSizes (rng), totalSamples - done);
        input.fill (buffer.getWritePointer (0), buffer.getWritePointer (1), size);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, size);
        p.processBlock (block, midi);
        done += size;
        ++blocks;

        ASSERT_TRUE (allSound (block.getReadPointer (0), size)) << "block " << blocks << ", left";
        ASSERT_TRUE (allSound (block.getReadPointer (1), size)) << "block " << blocks << ", right";
        ASSERT_TRUE (positionsInsideLines (p)) << "after " << done << " samples";
        ASSERT_EQ (p.getReadPosition (0), (float) p.getWritePosition (0)) << "after " << done << " samples";
    }

    for (int v = 0; v < VeskProcessor::kNumVoices; ++v)
        EXPECT_EQ (p.getWritePosition (v), (int) (done % p.getDelayLength (v)));
    RecordProperty ("blocks", blocks);
}
} // namespace
