#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A short stereo piece to hear the echo on without any audio file at hand: a
// bar of drums (kick, snare, hi-hat) and then a plucked melody, generated from
// fixed values so every run produces the same samples.
namespace DemoSignal
{
constexpr double sampleRate = 48000.0;
constexpr double lengthSeconds = 4.0;

juce::AudioBuffer<float> generate();
} // namespace DemoSignal
