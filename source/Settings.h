#pragma once

#include "EchoVoice.h"

#include <array>
#include <cstddef>
#include <exception>

// The settings of the echo, described once. Everything else is derived from
// this table: the processor's storage and the values each voice follows, the
// saved state, the window's knobs and their places, vesk-render's options and
// help, and the tests and the benchmark. A new setting takes a row here (one
// per voice for a voice's setting) and the DSP that uses it: a field of
// VoiceSettings.

// The range and step of a setting, as its knob offers them.
struct SettingRange
{
    double minimum, maximum, step;

    // The nearest value the knob can take, as a setting holds it. A loaded
    // state is held to it too, so the audio thread never sees a value that the
    // window could not show.
    float held (float value) const noexcept;

    // The knob's positions, counted in steps from the minimum.
    int highestStep() const noexcept;
    float valueAtStep (int stepsFromMinimum) const noexcept;
};

// How often the echo reads a setting: once per voice and block, or for every
// sample, so that a knob turned during a block takes effect within it.
enum class SettingPace
{
    everyBlock,
    everySample
};

struct SettingDescription
{
    float VoiceSettings::*field; // what it sets of the voices it reaches
    int voice;                   // 0 to 2, or Settings::kEveryVoice
    SettingPace pace;
    const char* caption;   // under its knob
    const char* attribute; // in the saved state
    const char* option;    // vesk-render's; the voices of a setting share one
    const char* meaning;   // in vesk-render's help
    SettingRange range;
    float initial;
};

namespace Settings
{
constexpr int kNumVoices = 3;
// A setting of the whole chain, which every voice follows.
constexpr int kEveryVoice = -1;

constexpr SettingRange kRepeatsRange { 1.0, (double) EchoVoice::kMaxTaps, 1.0 };
constexpr SettingRange kDecayRange { 0.0, 0.95, 0.01 };
constexpr SettingRange kPitchRange { -EchoVoice::kPitchLimit, EchoVoice::kPitchLimit, 1.0 };
constexpr SettingRange kMixRange { 0.0, 1.0, 0.01 };

constexpr auto kTaps = "echo taps of each voice";
constexpr auto kGainStep = "gain from one tap to the next";
constexpr auto kTransposition = "transposition in semitones";
constexpr auto kEchoShare = "share of the echoes in the output";

// The window's knobs follow this order: a row per voice, then the settings of
// every voice.
constexpr std::array<SettingDescription, 10> kAll { {
    { &VoiceSettings::repeats, 0, SettingPace::everyBlock, "VESK 1 REPEATS", "repeats1", "--repeats", kTaps,
      kRepeatsRange, 4.0f },
    { &VoiceSettings::repeats, 1, SettingPace::everyBlock, "VESK 2 REPEATS", "repeats2", "--repeats", kTaps,
      kRepeatsRange, 4.0f },
    { &VoiceSettings::repeats, 2, SettingPace::everyBlock, "VESK 3 REPEATS", "repeats3", "--repeats", kTaps,
      kRepeatsRange, 4.0f },
    { &VoiceSettings::decay, 0, SettingPace::everySample, "VESK 1 DECAY", "decay1", "--decay", kGainStep, kDecayRange,
      0.6f },
    { &VoiceSettings::decay, 1, SettingPace::everySample, "VESK 2 DECAY", "decay2", "--decay", kGainStep, kDecayRange,
      0.5f },
    { &VoiceSettings::decay, 2, SettingPace::everySample, "VESK 3 DECAY", "decay3", "--decay", kGainStep, kDecayRange,
      0.4f },
    { &VoiceSettings::pitch, 0, SettingPace::everySample, "VESK 1 PITCH", "pitch1", "--pitch", kTransposition,
      kPitchRange, 0.0f },
    { &VoiceSettings::pitch, 1, SettingPace::everySample, "VESK 2 PITCH", "pitch2", "--pitch", kTransposition,
      kPitchRange, 3.0f },
    { &VoiceSettings::pitch, 2, SettingPace::everySample, "VESK 3 PITCH", "pitch3", "--pitch", kTransposition,
      kPitchRange, -2.0f },
    { &VoiceSettings::mix, kEveryVoice, SettingPace::everySample, "MIX", "mix", "--mix", kEchoShare, kMixRange, 0.5f },
} };

constexpr int kCount = (int) kAll.size();

// The row of a voice's setting, or of a setting of every voice. Asking for a
// setting the table does not hold is a mistake in the caller's code, which
// stops the program rather than reach past the settings.
constexpr int indexOf (float VoiceSettings::*field, int voice = kEveryVoice) noexcept
{
    for (int i = 0; i < kCount; ++i)
        if (kAll[(size_t) i].field == field && kAll[(size_t) i].voice == voice)
            return i;
    std::terminate();
}

// Whether voice `v` follows the setting of a row.
constexpr bool reaches (const SettingDescription& setting, int v) noexcept
{
    return setting.voice == v || setting.voice == kEveryVoice;
}
} // namespace Settings

// One value per row of the table, as the settings are held: in the processor's
// atomics, or as plain floats.
template <typename Value> using SettingValues = std::array<Value, Settings::kCount>;

// The values as plain floats: what a command line, a test or the benchmark
// hands to a processor. A new one holds the initial settings.
struct EchoSettings : SettingValues<float>
{
    EchoSettings() noexcept;

    // A voice's setting, or one of every voice.
    float& setting (float VoiceSettings::*field, int voice = Settings::kEveryVoice) noexcept;
    float setting (float VoiceSettings::*field, int voice = Settings::kEveryVoice) const noexcept;
};

// Where values held by row keep a setting.
template <typename Value> Value& settingIn (SettingValues<Value>& values, const SettingDescription& setting) noexcept
{
    return values[(size_t) Settings::indexOf (setting.field, setting.voice)];
}

template <typename Value>
const Value& settingIn (const SettingValues<Value>& values, const SettingDescription& setting) noexcept
{
    return values[(size_t) Settings::indexOf (setting.field, setting.voice)];
}
