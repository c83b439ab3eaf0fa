#include "EchoKernel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace
{
using SettingsToFollow = EchoKernel::SettingsToFollow;

constexpr int countRows (int voice, SettingPace pace) noexcept
{
    auto count = 0;
    for (const auto& setting : Settings::kAll)
        count += Settings::reaches (setting, voice) && setting.pace == pace ? 1 : 0;
    return count;
}

// The rows of the table a voice reads at a pace.
template <size_t voice, SettingPace pace> constexpr auto rowsOf() noexcept
{
    std::array<size_t, (size_t) countRows ((int) voice, pace)> rows {};
    size_t k = 0;
    for (size_t i = 0; i < Settings::kAll.size(); ++i)
        if (Settings::reaches (Settings::kAll[i], (int) voice) && Settings::kAll[i].pace == pace)
            rows[k++] = i;
    return rows;
}

uint32_t bitsOf (float value) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

// The settings a voice reads at a pace, each row a constant, so that reading
// and testing them comes down to one load (and test) per setting.
template <size_t voice, SettingPace pace> struct Following
{
    static constexpr auto rows = rowsOf<voice, pace>();
    using Each = std::make_index_sequence<rows.size()>;

    static void read (const SettingsToFollow& settings, VoiceSettings& values) noexcept
    {
        read (settings, values, Each());
    }

    // The bits in which the settings, read again, differ from the values a run
    // holds: none when all are the same. They compare by their bits, so that a
    // NaN counts as unchanged.
    static uint32_t changeOf (const SettingsToFollow& settings, const VoiceSettings& values) noexcept
    {
        return changeOf (settings, values, Each());
    }

private:
    template <size_t... k>
    static void read (const SettingsToFollow& settings, VoiceSettings& values, std::index_sequence<k...>) noexcept
    {
        ((values.*(Settings::kAll[rows[k]].field) = settings[rows[k]].load (std::memory_order_relaxed)), ...);
    }

    template <size_t... k>
    static uint32_t changeOf (const SettingsToFollow& settings, const VoiceSettings& values,
                              std::index_sequence<k...>) noexcept
    {
        return (0u | ... |
                (bitsOf (settings[rows[k]].load (std::memory_order_relaxed)) ^
                 bitsOf (values.*(Settings::kAll[rows[k]].field))));
    }
};

// How many samples, from a run's first, keep the values the run was read with,
// up to `limit`. The settings are read again for every sample, four samples'
// worth between tests, and the run ends at the first that differs.
template <typename Followed>
int steadyLength (const SettingsToFollow& settings, const VoiceSettings& values, int limit) noexcept
{
    auto count = 1;
    for (; count + 4 <= limit; count += 4)
    {
        const auto first = Followed::changeOf (settings, values);
        const auto second = Followed::changeOf (settings, values);
        const auto third = Followed::changeOf (settings, values);
        const auto fourth = Followed::changeOf (settings, values);
        if ((first | second | third | fourth) != 0)
            return count + (first != 0 ? 0 : second != 0 ? 1 : third != 0 ? 2 : 3);
    }
    while (count < limit && Followed::changeOf (settings, values) == 0)
        ++count;
    return count;
}
} // namespace

void EchoKernel::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    for (size_t v = 0; v < voices.size(); ++v)
        voices[v].prepare (sampleRate, (int) v);
}

void EchoKernel::clear() noexcept
{
    for (auto& voice : voices)
        voice.clear();
}

void EchoKernel::usePath (Path newPath) noexcept
{
    if (machineRuns (newPath))
        loops = &VoiceLoops::loopsFor (newPath);
}

// One voice over the whole block, in place, in runs over which its settings
// hold still: those read every block once, the others again for every sample,
// a change ending the run.
template <size_t voice> void EchoKernel::processVoice (std::array<float*, 2> io, int numSamples) noexcept
{
    using EveryBlock = Following<voice, SettingPace::everyBlock>;
    using EverySample = Following<voice, SettingPace::everySample>;
    auto& echoVoice = voices[voice];

    VoiceSettings values;
    EveryBlock::read (settings, values);

    for (int start = 0; start < numSamples;)
    {
        EverySample::read (settings, values);
        // A run never records more than a line's length, however short the line.
        const auto limit = std::min ({ EchoVoice::kRunLength, numSamples - start, echoVoice.getLength() });
        const auto count = steadyLength<EverySample> (settings, values, limit);

        echoVoice.process ({ io[0] + start, io[1] != nullptr ? io[1] + start : nullptr }, count, values, *loops,
                           skipsSilence);
        start += count;
    }
}

template <size_t... voice>
void EchoKernel::processVoices (std::index_sequence<voice...>, std::array<float*, 2> io, int numSamples,
                                VoiceRange range) noexcept
{
    // In the voices' order, each over the whole block before the next.
    ((range.first <= (int) voice && (int) voice < range.end ? processVoice<voice> (io, numSamples) : void()), ...);
}

void EchoKernel::process (float* left, float* right, int numSamples, VoiceRange range) noexcept
{
    // Nothing to do, or no line to do it with.
    if (numSamples < 1 || voices[0].getLength() < 1)
        return;

    processVoices (std::make_index_sequence<kNumVoices>(), { left, right }, numSamples, range);
}

void EchoKernel::tanhInPlace (float* samples, int numSamples, Path path) noexcept
{
    VoiceLoops::loopsFor (path).softClip (samples, numSamples);
}

float EchoKernel::advanceHead (float head, float ratio, int length, float* positions, int count, Path path) noexcept
{
    return VoiceLoops::loopsFor (path).moveHead (head, ratio, length, positions, count);
}
