// The settings are the only data that the message thread and the audio thread
// share. These tests store new settings on one thread while another processes
// blocks without pause; the ThreadSanitizer build of them reports any access
// that is not an indivisible one.

#include "ReliabilitySupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>

namespace
{
// True atomics, each read whole without a lock, so the audio thread never
// waits for the message thread.
template <typename Setting>
constexpr bool isLockFreeFloat = std::is_same_v<Setting, std::atomic<float>>&& Setting::is_always_lock_free;

static_assert (isLockFreeFloat<std::remove_reference_t<decltype (std::declval<VeskProcessor&>().repeats[0])>>);
static_assert (isLockFreeFloat<std::remove_reference_t<decltype (std::declval<VeskProcessor&>().decay[0])>>);
static_assert (isLockFreeFloat<std::remove_reference_t<decltype (std::declval<VeskProcessor&>().pitch[0])>>);
static_assert (isLockFreeFloat<decltype (VeskProcessor::mix)>);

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
    std::uniform_int_distribution<int> which (0, 9);
    while (! done)
    {
        const auto s = randomSettings (rng);
        const auto field = which (rng);
        const auto v = (size_t) (field % 3);
        if (field < 3)
            p.repeats[v].store (s.repeats[v], std::memory_order_relaxed);
        else if (field < 6)
            p.decay[v].store (s.decay[v], std::memory_order_relaxed);
        else if (field < 9)
            p.pitch[v].store (s.pitch[v], std::memory_order_relaxed);
        else
            p.mix.store (s.mix, std::memory_order_relaxed);
    }
}

TEST (ThreadSafety, SettingsStoredWhileBlocksAreProcessed)
{
    VeskProcessor p;
    p.prepareToPlay (48000.0, 1024);
    std::atomic<bool> done { false }, sound { true };

    std::thread writer ([&] { storeSettingsUntil (p, done, 1); });
    processContinuously (p, 3000, 2, sound);
    done = true;
    writer.join();

    EXPECT_TRUE (sound);
    EXPECT_TRUE (positionsInsideLines (p));
}

// A project reopened or a preset picked while the audio runs: whole states
// loaded on the message thread, each setting still stored whole.
TEST (ThreadSafety, StatesLoadedWhileBlocksAreProcessed)
{
    VeskProcessor p;
    p.prepareToPlay (48000.0, 1024);
    std::atomic<bool> done { false }, sound { true };

    std::thread loader ([&] { loadStatesUntil (p, done, 3); });
    processContinuously (p, 3000, 4, sound);
    done = true;
    loader.join();

    EXPECT_TRUE (sound);
    EXPECT_TRUE (positionsInsideLines (p));
}

// Instances share nothing with one another: several, each with its own audio
// thread and its own writer, run side by side.
TEST (ThreadSafety, SeveralInstancesEachWithTheirOwnThreads)
{
    constexpr int kInstances = 3;
    std::array<VeskProcessor, kInstances> processors;
    for (auto& p : processors)
        p.prepareToPlay (44100.0, 1024);

    std::atomic<bool> done { false }, sound { true };
    std::vector<std::thread> writers, audio;
    for (int i = 0; i < kInstances; ++i)
    {
        auto& p = processors[(size_t) i];
        writers.emplace_back ([&p, &done, i] { storeSettingsUntil (p, done, 10u + (unsigned) i); });
        audio.emplace_back ([&p, &sound, i] { processContinuously (p, 1000, 20u + (unsigned) i, sound); });
    }
    for (auto& t : audio)
        t.join();
    done = true;
    for (auto& t : writers)
        t.join();

    EXPECT_TRUE (sound);
    for (const auto& p : processors)
        EXPECT_TRUE (positionsInsideLines (p));
}
} // namespace
