// The audio path neither allocates nor locks, whatever the block size, the
// channel layout or the settings. The probe in this binary counts every heap
// and lock call that the audio thread makes while it is armed.

#include "RealtimeProbe.h"
#include "ReliabilitySupport.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
constexpr int kLargestBlock = 8192;

// The compiler may drop an allocation whose pointer goes nowhere; these escape.
void* volatile escapedPointer = nullptr;

template <typename T> T* escape (T* p)
{
    escapedPointer = p;
    return p;
}

// The probe must see what it is meant to catch, or a clean result means nothing.
TEST (RealtimeProbe, CountsEveryKindOfHeapAndLockCall)
{
    struct alignas (64) Wide
    {
        float samples[16];
    };

    struct Case
    {
        const char* name;
        bool watched;
        std::function<void()> action;
        bool isLock;
    };

    std::mutex mutex;
    juce::CriticalSection section;
    const Case cases[] {
        { "new", true, [] { delete escape (new int (1)); }, false },
        { "new[]", true, [] { delete[] escape (new int[4]); }, false },
        { "aligned new", true, [] { delete escape (new Wide()); }, false },
        { "nothrow new", true, [] { delete escape (new (std::nothrow) int (2)); }, false },
        { "a growing vector", true,
          []
          {
              std::vector<float> v;
              v.push_back (1.0f);
              escape (v.data());
          },
          false },
        { "a framework buffer (the C allocator underneath)", rtprobe::watchesCAllocator(),
          []
          {
              juce::AudioBuffer<float> b (2, 64);
              escape (b.getWritePointer (0));
          },
          false },
        { "malloc", rtprobe::watchesCAllocator(), [] { std::free (escape (std::malloc (16))); }, false },
        { "std::mutex", rtprobe::watchesLocks(), [&] { std::lock_guard<std::mutex> hold (mutex); }, true },
        { "a critical section", rtprobe::watchesLocks(), [&] { const juce::ScopedLock hold (section); }, true },
    };

    for (const auto& c : cases)
    {
        if (! c.watched)
            continue;
        const auto counted = rtprobe::countDuring (c.action);
        EXPECT_GT (c.isLock ? counted.locks : counted.heapCalls, 0) << c.name;
    }

    const auto nothing = rtprobe::countDuring (
        []
        {
            volatile float x = 1.0f;
            x = x * 2.0f;
        });
    EXPECT_EQ (nothing.heapCalls, 0);
    EXPECT_EQ (nothing.locks, 0);
}

// Settings as the editor could leave them between two blocks, plus now and
// then a value no control can produce, which the kernel must still survive
// without reaching for the heap.
void changeSettings (VeskProcessor& p, std::mt19937& rng)
{
    p.applySettings (randomSettings (rng));

    if (std::uniform_int_distribution<int> (0, 99) (rng) < 5)
    {
        p.setting (&VoiceSettings::repeats, 0).store (std::numeric_limits<float>::quiet_NaN());
        p.setting (&VoiceSettings::pitch, 1).store (std::numeric_limits<float>::infinity());
        p.setting (&VoiceSettings::repeats, 2).store (1.0e9f);
        p.setting (&VoiceSettings::pitch, 2).store (-300.0f);
    }
}

void fillWithNoise (juce::AudioBuffer<float>& buffer, std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (auto& s : juce::Span<float> (buffer.getWritePointer (ch), (size_t) buffer.getNumSamples()))
            s = dist (rng);
}

// One block through the processor with the probe armed around the call alone.
rtprobe::Counts processArmed (VeskProcessor& p, juce::AudioBuffer<float>& storage, int numChannels, int numSamples)
{
    // A view into storage allocated up front; the view keeps its channel
    // pointers inside itself, so making it allocates nothing either.
    juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), numChannels, numSamples);
    juce::MidiBuffer midi;
    return rtprobe::countDuring ([&] { p.processBlock (block, midi); });
}

TEST (RealTime, EveryBlockSizeUpTo8192WithSettingsChangingBetweenBlocks)
{
    VeskProcessor p;
    p.prepareToPlay (48000.0, 512); // most blocks here are larger than the host announced
    juce::AudioBuffer<float> storage (2, kLargestBlock);
    std::mt19937 rng (1);

    int sizesThatAllocated = 0, sizesThatLocked = 0, firstBadSize = 0;
    for (int size = 1; size <= kLargestBlock; ++size)
    {
        changeSettings (p, rng);
        fillWithNoise (storage, rng);
        const auto counted = processArmed (p, storage, 2, size);
        sizesThatAllocated += counted.heapCalls > 0 ? 1 : 0;
        sizesThatLocked += counted.locks > 0 ? 1 : 0;
        if (firstBadSize == 0 && (counted.heapCalls > 0 || counted.locks > 0))
            firstBadSize = size;
    }

    EXPECT_EQ (sizesThatAllocated, 0) << "first at " << firstBadSize << " samples";
    EXPECT_EQ (sizesThatLocked, 0) << "first at " << firstBadSize << " samples";
}

// The other shapes a block can take, and the other states the processor can be
// in when a block arrives.
TEST (RealTime, OddBlocksAndStatesNeitherAllocateNorLock)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        int samples;
        bool releasedFirst;
    };
    const Case cases[] {
        { "mono", 44100.0, 1, 4096, false },          { "three channels", 44100.0, 3, 4096, false },
        { "eight channels", 44100.0, 8, 333, false }, { "no samples", 44100.0, 2, 0, false },
        { "no channels", 44100.0, 0, 512, false },    { "one sample", 44100.0, 2, 1, false },
        { "8 kHz", 8000.0, 2, 8192, false },          { "384 kHz", 384000.0, 2, 8192, false },
        { "after release", 48000.0, 2, 4096, true },
    };

    juce::AudioBuffer<float> storage (8, kLargestBlock);
    std::mt19937 rng (2);
    for (const auto& c : cases)
    {
        VeskProcessor p;
        p.prepareToPlay (c.rate, 512);
        if (c.releasedFirst)
            p.releaseResources();

        for (int b = 0; b < 8; ++b)
        {
            changeSettings (p, rng);
            fillWithNoise (storage, rng);
            const auto counted = processArmed (p, storage, c.channels, c.samples);
            EXPECT_EQ (counted.heapCalls, 0) << c.name << ", block " << b;
            EXPECT_EQ (counted.locks, 0) << c.name << ", block " << b;
        }
    }
}

// A project reopened while the audio runs: states load on another thread, as
// on a host's message thread, and the blocks still make no heap or lock call
// (the loader's own calls are not counted).
TEST (RealTime, BlocksWhileStatesLoadOnAnotherThreadNeitherAllocateNorLock)
{
    VeskProcessor p;
    p.prepareToPlay (48000.0, 1024);
    juce::AudioBuffer<float> storage (2, 1024);
    std::mt19937 rng (4);

    std::atomic<bool> done { false };
    std::thread loader ([&] { loadStatesUntil (p, done, 5); });

    int blocksThatAllocated = 0, blocksThatLocked = 0;
    for (int b = 0; b < 3000; ++b)
    {
        fillWithNoise (storage, rng);
        const auto counted = processArmed (p, storage, 2, 1 + (b * 37) % 1024);
        blocksThatAllocated += counted.heapCalls > 0 ? 1 : 0;
        blocksThatLocked += counted.locks > 0 ? 1 : 0;
    }
    done = true;
    loader.join();

    EXPECT_EQ (blocksThatAllocated, 0);
    EXPECT_EQ (blocksThatLocked, 0);
}

// The bundle as a host drives it: the framework's wrapper sits between the
// host and the processor, and its share of each block must not allocate
// either. The wrapper holds the processor's callback lock for every block by
// design, so only heap calls are counted here.
TEST (RealTime, TheBundlesProcessCallAllocatesNothingForAnyBlockSize)
{
    using namespace Steinberg;
    auto module = vst3test::loadBundle();
    vst3test::PluginInstance plugin (module->getFactory());

    // Activation sizes the lines inside the bundle: proof that the probe sees
    // the bundle's heap calls as well as this binary's.
    const auto activation = rtprobe::countDuring ([&] { plugin.activate (48000.0, kLargestBlock); });
    ASSERT_GT (activation.heapCalls, 0);

    juce::AudioBuffer<float> in (2, kLargestBlock), out (2, kLargestBlock);
    std::mt19937 rng (3);
    fillWithNoise (in, rng);

    // The first block may set up whatever the wrapper sets up lazily.
    plugin.process (in.getReadPointer (0), in.getReadPointer (1), out.getWritePointer (0), out.getWritePointer (1),
                    kLargestBlock);

    constexpr Vst::ParamID bypassId = 0x62797073;
    vst3test::SingleParameterChange bypassOn (bypassId, 1.0), bypassOff (bypassId, 0.0);

    int sizesThatAllocated = 0, firstBadSize = 0;
    for (int size = 1; size <= kLargestBlock; ++size)
    {
        // Bypass going on and off now and then goes through the same call.
        auto* changes = size % 500 == 0 ? &bypassOn : size % 500 == 250 ? &bypassOff : nullptr;
        tresult result = kResultFalse;
        const auto counted = rtprobe::countDuring (
            [&]
            {
                result = plugin.process (in.getReadPointer (0), in.getReadPointer (1), out.getWritePointer (0),
                                         out.getWritePointer (1), size, changes);
            });
        ASSERT_EQ (result, kResultOk) << size;
        if (counted.heapCalls > 0 && firstBadSize == 0)
            firstBadSize = size;
        sizesThatAllocated += counted.heapCalls > 0 ? 1 : 0;
    }
    EXPECT_EQ (sizesThatAllocated, 0) << "first at " << firstBadSize << " samples";
}
} // namespace
