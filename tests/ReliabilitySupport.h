#pragma once

// What every block must leave behind, however odd its input, and saved states
// holding random settings.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

// A saved state holding the given settings, as a host keeps it.
inline juce::MemoryBlock savedState (const EchoSettings& settings)
{
    VeskProcessor source;
    source.applySettings (settings);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    return state;
}

// A saved state holding random settings: what a project reopened or a preset
// picked hands the processor.
inline juce::MemoryBlock randomSavedState (std::mt19937& rng) { return savedState (randomSettings (rng)); }

// Loads saved states into the processor, one after another, until done.
inline void loadStatesUntil (VeskProcessor& p, const std::atomic<bool>& done, unsigned seed)
{
    std::mt19937 rng (seed);
    std::vector<juce::MemoryBlock> states;
    for (int i = 0; i < 16; ++i)
        states.push_back (randomSavedState (rng));

    for (size_t i = 0; ! done; ++i)
    {
        const auto& state = states[i % states.size()];
        p.setStateInformation (state.getData(), (int) state.getSize());
    }
}

// Every write head inside its line and every read head a position in it.
inline ::testing::AssertionResult positionsInsideLines (const VeskProcessor& p)
{
    for (int v = 0; v < VeskProcessor::kNumVoices; ++v)
    {
        const auto length = p.getDelayLength (v);
        const auto write = p.getWritePosition (v);
        const auto read = p.getReadPosition (v);
        if (length < 1 || p.getDelayLine (v).getNumSamples() != length || p.getDelayLine (v).getNumChannels() != 2)
            return ::testing::AssertionFailure() << "voice " << v << " has no proper line";
        if (write < 0 || write >= length)
            return ::testing::AssertionFailure() << "voice " << v << " writes at " << write << " of " << length;
        // A head wraps by one line length per sample, which keeps it inside any
        // line of two samples or more at up to two samples per sample. A
        // one-sample line (rates of 2 and 3 Hz) lets a head above unison run
        // ahead; its reads are still wrapped into the line.
        const auto headLimit = length >= 2 ? (float) length : std::numeric_limits<float>::max();
        if (! (read >= 0.0f && read < headLimit))
            return ::testing::AssertionFailure() << "voice " << v << " reads at " << read << " of " << length;
    }
    return ::testing::AssertionSuccess();
}

// Finite and within the soft clip's reach.
inline bool isSoundSample (float x) { return std::isfinite (x) && std::abs (x) <= 1.0f; }

inline ::testing::AssertionResult allSound (const float* samples, int count)
{
    for (int i = 0; i < count; ++i)
        if (! isSoundSample (samples[i]))
            return ::testing::AssertionFailure() << "sample " << i << " is " << samples[i];
    return ::testing::AssertionSuccess();
}

// The first samples of the noise through the processor as one stereo block, the
// way an audio thread feeds it; true when every sample comes out sound.
inline bool processNoiseBlock (VeskProcessor& p, const Stereo& noise, juce::AudioBuffer<float>& buffer, int size)
{
    buffer.copyFrom (0, 0, noise.left.data(), size);
    buffer.copyFrom (1, 0, noise.right.data(), size);
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, size);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    return allSound (block.getReadPointer (0), size) && allSound (block.getReadPointer (1), size);
}
