#pragma once

#include "EchoVoice.h"
#include "Settings.h"

#include <array>
#include <atomic>
#include <utility>

// The chain of three echo voices in series, following the settings as the
// window writes them: it reads each setting as often as its row of the table
// says (Settings.h), so a knob turned during a block takes effect within it,
// and hands every voice runs over which its settings hold still. It owns
// everything the audio thread touches.
class EchoKernel
{
public:
    static constexpr int kNumVoices = Settings::kNumVoices;
    static constexpr double kLineSeconds = EchoVoice::kLineSeconds;

    // Which copy of the voices' loops runs (VoiceLoops.h).
    using Path = VoiceLoops::Path;
    static bool machineRuns (Path path) noexcept { return VoiceLoops::machineRuns (path); }
    static Path fastestPath() noexcept { return VoiceLoops::fastestPath(); }
    static const char* nameOf (Path path) noexcept { return VoiceLoops::nameOf (path); }

    // The settings, one per row of the table, owned by whoever owns the kernel.
    using SettingsToFollow = SettingValues<std::atomic<float>>;

    explicit EchoKernel (const SettingsToFollow& settingsToFollow) noexcept : settings (settingsToFollow) {}

    // Sizes and clears the lines for a rate; the read heads keep their places.
    void prepare (double newSampleRate);
    void clear() noexcept;

    // The voices a call runs, in order: from `first` up to, not including,
    // `end`. A range left as it is holds all three.
    struct VoiceRange
    {
        int first = 0;
        int end = kNumVoices;
    };

    // One block in place, through the voices of the range. With right null,
    // left is the one channel of the block. Calls for ranges that share no
    // voice may run at once on different threads, each on a block of its own:
    // a voice touches nothing another voice does, so the chain can run as a
    // pipeline, voice 1 on one block while voices 2 and 3 work on the one
    // before it.
    void process (float* left, float* right, int numSamples, VoiceRange range) noexcept;

    // Runs another copy of the loops from now on; one the machine does not run
    // is ignored. For tests and the benchmark, before any audio is processed:
    // the audio thread reads it without synchronisation.
    void usePath (Path newPath) noexcept;

    // Whether the voices skip the work of a run they know to be silent. On
    // unless a test turns it off, to hold the kernel that skips to the one that
    // computes every sample; like the path, before any audio is processed.
    void skipSilentRuns (bool shouldSkip) noexcept { skipsSilence = shouldSkip; }

    double getSampleRate() const noexcept { return sampleRate; }
    const EchoVoice& getVoice (int voice) const noexcept { return voices[(size_t) voice]; }

    // The loops' soft clip and read head, on their own, for the tests.
    static void tanhInPlace (float* samples, int numSamples, Path path) noexcept;
    static float advanceHead (float head, float ratio, int length, float* positions, int count, Path path) noexcept;

private:
    template <size_t voice> void processVoice (std::array<float*, 2> io, int numSamples) noexcept;
    template <size_t... voice>
    void processVoices (std::index_sequence<voice...>, std::array<float*, 2> io, int numSamples,
                        VoiceRange range) noexcept;

    const SettingsToFollow& settings;
    const VoiceLoops::Table* loops = &VoiceLoops::loopsFor (VoiceLoops::fastestPath());
    bool skipsSilence = true;
    double sampleRate = 44100.0;
    std::array<EchoVoice, kNumVoices> voices;
};
