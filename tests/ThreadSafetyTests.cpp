// The settings are the only data that the message thread and the audio thread
// share. These tests store new settings on one thread while another processes
// blocks without pause; the ThreadSanitizer build of them reports any access
// that is not an indivisible one.

#include "ReliabilitySupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>
#include <vector>

namespace
{
// True atomics, each read whole without a lock, so the audio thread never
// waits for the message thread. Every setting is held in the same type.
template <typename Setting>
constexpr bool isLockFreeFloat = std::is_same_v<Setting, std::atomic<float>>&& Setting::is_always_lock_free;

static_assert (
    isLockFreeFloat<
        std::remove_reference_t<decltype (settingIn (std::declval<VeskProcessor&>().settings, Settings::kAll[0]))>>);

// The audio thread's side: blocks of varying size, one after another without
// pause, until the given number has been processed.
void processContinuously (VeskProcessor& p, int numBlocks, unsigned seed, std::atomic<bool>& sound)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> blockSizes (1, 1024);
    auto noise = makeNoise (1024, seed);
    juce::AudioBuffer<float> buffer (2, 1024);

    for (int b = 0; b < numBlocks; ++b)
        if (! processNoiseBlock (p, noise, buffer, blockSizes (rng)))
            sound = false;
}

// The message thread's side, as the editor's handlers do it: one setting at a
// time, each stored whole, in no particular order.
void storeSettingsUntil (VeskProcessor& p, const std::atomic<bool>& done, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<size_t> which (0, Settings::kAll.size() - 1);
    while (! done)
    {
        const auto& setting = Settings::kAll[which (rng)];
        const auto values = randomSettings (rng);
        settingIn (p.settings, setting).store (settingIn (values, setting), std::memory_order_relaxed);
    }
}

// What the message thread does while the audio runs.
using MessageThreadWork = void (*) (VeskProcessor&, const std::atomic<bool>&, unsigned seed);

struct ThreadCase
{
    const char* name;
    MessageThreadWork work;
    int instances; // each with an audio thread and a message thread of its own
    int blocksEach;
    double sampleRate;
};

void PrintTo (const ThreadCase& c, std::ostream* os) { *os << c.name; }

class ThreadSafety : public ::testing::TestWithParam<ThreadCase>
{
};

TEST_P (ThreadSafety, EveryBlockSoundAndEveryHeadInsideItsLine)
{
    const auto& c = GetParam();
    std::vector<VeskProcessor> processors ((size_t) c.instances);
    for (auto& p : processors)
        p.prepareToPlay (c.sampleRate, 1024);

    std::atomic<bool> done { false }, sound { true };
    std::vector<std::thread> messageThreads, audioThreads;
    for (unsigned i = 0; i < (unsigned) c.instances; ++i)
    {
        auto& p = processors[i];
        messageThreads.emplace_back ([&p, &done, &c, i] { c.work (p, done, 10u + i); });
        audioThreads.emplace_back ([&p, &sound, &c, i] { processContinuously (p, c.blocksEach, 20u + i, sound); });
    }
    for (auto& t : audioThreads)
        t.join();
    done = true;
    for (auto& t : messageThreads)
        t.join();

    EXPECT_TRUE (sound);
    for (const auto& p : processors)
        EXPECT_TRUE (positionsInsideLines (p));
}

// The editor's knobs turned, a project reopened or a preset picked while the
// audio runs; and instances, which share nothing, side by side.
INSTANTIATE_TEST_SUITE_P (MessageAndAudioThreads, ThreadSafety,
                          ::testing::Values (ThreadCase { "SettingsStored", storeSettingsUntil, 1, 3000, 48000.0 },
                                             ThreadCase { "StatesLoaded", loadStatesUntil, 1, 3000, 48000.0 },
                                             ThreadCase { "SeveralInstancesWithSettingsStored", storeSettingsUntil, 3,
                                                          1000, 44100.0 }),
                          [] (const ::testing::TestParamInfo<ThreadCase>& testCase)
                          { return std::string (testCase.param.name); });
} // namespace
