#pragma once

#include "ReferenceEcho.h"
#include "VeskProcessor.h"

#include <chrono>
#include <filesystem>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

// A stereo stream held as two channel vectors.
struct Stereo
{
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
};

// Settings a user could have left on every knob, none of them the initial one.
inline EchoSettings changedSettings()
{
    EchoSettings s;
    s.setting (&VoiceSettings::repeats, 0) = 9.0f;
    s.setting (&VoiceSettings::repeats, 1) = 2.0f;
    s.setting (&VoiceSettings::repeats, 2) = 16.0f;
    s.setting (&VoiceSettings::decay, 0) = 0.73f;
    s.setting (&VoiceSettings::decay, 1) = 0.95f;
    s.setting (&VoiceSettings::decay, 2) = 0.07f;
    s.setting (&VoiceSettings::pitch, 0) = -7.0f;
    s.setting (&VoiceSettings::pitch, 1) = 12.0f;
    s.setting (&VoiceSettings::pitch, 2) = 5.0f;
    s.setting (&VoiceSettings::mix) = 0.81f;
    return s;
}

inline Stereo makeNoise (size_t numSamples, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    Stereo s { std::vector<float> (numSamples), std::vector<float> (numSamples) };
    for (size_t i = 0; i < numSamples; ++i)
    {
        s.left[i] = dist (rng);
        s.right[i] = dist (rng);
    }
    return s;
}

inline Stereo makeImpulse (size_t numSamples, float height = 1.0f)
{
    Stereo s { std::vector<float> (numSamples), std::vector<float> (numSamples) };
    s.left[0] = s.right[0] = height;
    return s;
}

// Feeds [start, start + count) of a stream through the processor as one block.
inline void processRange (VeskProcessor& p, Stereo& s, size_t start, int count)
{
    std::array<float*, 2> channels { s.left.data() + start, s.right.data() + start };
    juce::AudioBuffer<float> block (channels.data(), 2, count);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
}

// Runs a whole stream through the processor, cut into blocks of the given sizes in turn.
inline void processInBlocks (VeskProcessor& p, Stereo& s, const std::vector<int>& blockSizes)
{
    size_t start = 0;
    for (size_t b = 0; start < s.size(); ++b)
    {
        const auto count = std::min (blockSizes[b % blockSizes.size()], (int) (s.size() - start));
        processRange (p, s, start, count);
        start += (size_t) count;
    }
}

// One voice letting a sample through with nothing added: dry share, then the soft clip.
inline float dryVoice (float x, float mix) { return std::tanh (0.85f * (1.0f - mix) * x); }

// The threads of this process, as the kernel counts them: what a plug-in leaves running.
inline size_t threadCount()
{
    const std::filesystem::directory_iterator tasks ("/proc/self/task");
    return (size_t) std::distance (begin (tasks), end (tasks));
}

// The framework detaches its threads, so a thread that has been stopped and seen to
// finish may still be listed by the kernel for a moment while it exits; a busy machine
// is given a few seconds for the count to come back to what it was.
inline size_t threadCountOnceSettledAt (size_t expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    auto count = threadCount();
    while (count != expected && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        count = threadCount();
    }
    return count;
}
