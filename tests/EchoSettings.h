#pragma once

// The ten settings as the tests, the reference models and the benchmark hand
// them around, and the one generator of random settings that they all use.

#include <array>
#include <random>

struct EchoSettings
{
    std::array<float, 3> repeats { 4.0f, 4.0f, 4.0f };
    std::array<float, 3> decay { 0.6f, 0.5f, 0.4f };
    std::array<float, 3> pitch { 0.0f, 3.0f, -2.0f };
    float mix = 0.5f;
};

// Settings anywhere on the knobs' ranges and steps: whole tap counts 1 to 16,
// decay 0 to 0.95 and mix 0 to 1 in hundredths, whole semitones within an
// octave either way.
inline EchoSettings randomSettings (std::mt19937& rng)
{
    std::uniform_int_distribution<int> taps (1, 16), decayHundredths (0, 95), semitones (-12, 12),
        mixHundredths (0, 100);
    EchoSettings s;
    for (size_t v = 0; v < 3; ++v)
    {
        s.repeats[v] = (float) taps (rng);
        s.decay[v] = (float) decayHundredths (rng) / 100.0f;
        s.pitch[v] = (float) semitones (rng);
    }
    s.mix = (float) mixHundredths (rng) / 100.0f;
    return s;
}
