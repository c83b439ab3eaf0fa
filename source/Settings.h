#pragma once

#include <array>
#include <cstddef>

// The ten settings of the echo, described once: the window's knobs, the saved
// state, vesk-render's options and help, the tests and the benchmark all read
// this table.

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

enum class SettingKind
{
    repeats,
    decay,
    pitch,
    mix
};

struct SettingDescription
{
    SettingKind kind;
    int voice;             // 0 to 2; 0 for the mix, which follows the last voice
    const char* caption;   // under its knob
    const char* attribute; // in the saved state
    const char* option;    // vesk-render's; the voices of a kind share one
    SettingRange range;
    float initial;
};

namespace Settings
{
constexpr int kNumVoices = 3;

constexpr SettingRange kRepeatsRange { 1.0, 16.0, 1.0 };
constexpr SettingRange kDecayRange { 0.0, 0.95, 0.01 };
constexpr SettingRange kPitchRange { -12.0, 12.0, 1.0 };
constexpr SettingRange kMixRange { 0.0, 1.0, 0.01 };

constexpr std::array<SettingDescription, 3 * kNumVoices + 1> kAll { {
    { SettingKind::repeats, 0, "VESK 1 REPEATS", "repeats1", "--repeats", kRepeatsRange, 4.0f },
    { SettingKind::repeats, 1, "VESK 2 REPEATS", "repeats2", "--repeats", kRepeatsRange, 4.0f },
    { SettingKind::repeats, 2, "VESK 3 REPEATS", "repeats3", "--repeats", kRepeatsRange, 4.0f },
    { SettingKind::decay, 0, "VESK 1 DECAY", "decay1", "--decay", kDecayRange, 0.6f },
    { SettingKind::decay, 1, "VESK 2 DECAY", "decay2", "--decay", kDecayRange, 0.5f },
    { SettingKind::decay, 2, "VESK 3 DECAY", "decay3", "--decay", kDecayRange, 0.4f },
    { SettingKind::pitch, 0, "VESK 1 PITCH", "pitch1", "--pitch", kPitchRange, 0.0f },
    { SettingKind::pitch, 1, "VESK 2 PITCH", "pitch2", "--pitch", kPitchRange, 3.0f },
    { SettingKind::pitch, 2, "VESK 3 PITCH", "pitch3", "--pitch", kPitchRange, -2.0f },
    { SettingKind::mix, 0, "MIX", "mix", "--mix", kMixRange, 0.5f },
} };

constexpr int kCount = (int) kAll.size();
} // namespace Settings

// The ten values, as plain floats: what a command line, a test or the
// benchmark hands to a processor. A new one holds the initial settings.
struct EchoSettings
{
    std::array<float, Settings::kNumVoices> repeats {};
    std::array<float, Settings::kNumVoices> decay {};
    std::array<float, Settings::kNumVoices> pitch {};
    float mix = 0.0f;

    EchoSettings() noexcept;
};

// Where `values` keeps a setting: in the processor's atomics as in plain floats,
// whatever holds the settings as repeats, decay, pitch and mix.
template <typename Values> auto& settingIn (Values& values, const SettingDescription& setting) noexcept
{
    const auto voice = (size_t) setting.voice;

    switch (setting.kind)
    {
        case SettingKind::repeats:
            return values.repeats[voice];
        case SettingKind::decay:
            return values.decay[voice];
        case SettingKind::pitch:
            return values.pitch[voice];
        case SettingKind::mix:
            break;
    }
    return values.mix;
}
