#include "Settings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

float SettingRange::held (float value) const noexcept
{
    // The knobs snap through the framework's range in double precision and
    // store the result as a float; the same steps give the same bits.
    const juce::NormalisableRange<double> knob { minimum, maximum, step };
    return (float) knob.snapToLegalValue ((double) value);
}

int SettingRange::highestStep() const noexcept { return (int) std::lround ((maximum - minimum) / step); }

float SettingRange::valueAtStep (int stepsFromMinimum) const noexcept
{
    return held ((float) (minimum + stepsFromMinimum * step));
}

EchoSettings::EchoSettings() noexcept
{
    for (const auto& setting : Settings::kAll)
        settingIn (*this, setting) = setting.initial;
}

float& EchoSettings::setting (float VoiceSettings::*field, int voice) noexcept
{
    return (*this)[(size_t) Settings::indexOf (field, voice)];
}

float EchoSettings::setting (float VoiceSettings::*field, int voice) const noexcept
{
    return (*this)[(size_t) Settings::indexOf (field, voice)];
}
