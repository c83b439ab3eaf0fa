#pragma once

#include "Settings.h"

#include <random>

// Settings anywhere on the knobs' ranges and steps, as the processor would hold
// them: the one generator of random settings that the tests and the benchmark
// use.
inline EchoSettings randomSettings (std::mt19937& rng)
{
    EchoSettings s;
    for (const auto& setting : Settings::kAll)
    {
        std::uniform_int_distribution<int> step (0, setting.range.highestStep());
        settingIn (s, setting) = setting.range.valueAtStep (step (rng));
    }
    return s;
}
