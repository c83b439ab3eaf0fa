#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <limits>

// The echo itself: three voices in series, each with a half-second stereo line,
// a write position and a pitched read head. It follows decay, pitch and mix
// sample by sample, so a knob turned during a block takes effect within it, and
// reads repeats once per voice per block. It owns everything else the audio
// thread touches.
//
// Its loops are compiled twice on x86-64: for the baseline every 64-bit x86
// runs, and for AVX2. The copy to run is chosen once per process, from what
// the CPU reports; both give the same output, bit for bit.
class EchoKernel
{
public:
    static constexpr int kNumVoices = 3;
    static constexpr int kMaxTaps = 16; // the most taps a voice sums, whatever repeats holds
    static constexpr double kLineSeconds = 0.5;

    enum class Path
    {
        baseline,
        avx2
    };

    static bool machineRuns (Path path) noexcept;
    static Path fastestPath() noexcept;
    static const char* nameOf (Path path) noexcept;

    // The settings the kernel follows, owned by whoever owns the kernel.
    struct Settings
    {
        const std::array<std::atomic<float>, kNumVoices>& repeats;
        const std::array<std::atomic<float>, kNumVoices>& decay;
        const std::array<std::atomic<float>, kNumVoices>& pitch;
        const std::atomic<float>& mix;
    };

    explicit EchoKernel (Settings settingsToFollow) noexcept;

    // Sizes and clears the lines for a rate; the read heads keep their places.
    void prepare (double newSampleRate);
    void clear() noexcept;

    // One block in place. With right null, left is the left side of a stereo
    // block whose sides are equal.
    void process (float* left, float* right, int numSamples) noexcept;

    // Runs another copy of the loops from now on; the machine must run it. For
    // tests and the benchmark, before any audio is processed: the audio thread
    // reads the path without synchronisation.
    void usePath (Path newPath) noexcept;
    Path getPath() const noexcept { return path; }

    double getSampleRate() const noexcept { return sampleRate; }
    const juce::AudioBuffer<float>& getDelayLine (int voice) const noexcept { return voices[(size_t) voice].line; }
    int getDelayLength (int voice) const noexcept { return voices[(size_t) voice].length; }
    int getWritePosition (int voice) const noexcept { return voices[(size_t) voice].write; }
    float getReadPosition (int voice) const noexcept { return voices[(size_t) voice].head; }

    // tanh of every sample (its accuracy: docs/performance.md).
    static void tanhInPlace (float* samples, int numSamples, Path path) noexcept;

    // Moves a read head `count` steps of `ratio` through a line of `length`,
    // wrapping it once per step, and stores where each step leaves it. It lands
    // exactly where adding the ratio one step at a time in float lands.
    static float advanceHead (float head, float ratio, int length, float* positions, int count, Path path) noexcept;

private:
    static constexpr int kRunLength = 128;

    // What a voice derives from its settings, kept until the setting changes.
    struct DerivedSettings
    {
        float decay = std::numeric_limits<float>::quiet_NaN();
        std::array<float, kMaxTaps> gains {};
        float pitch = std::numeric_limits<float>::quiet_NaN();
        float ratio = 1.0f;
    };

    struct Voice
    {
        juce::AudioBuffer<float> line;
        int length = 0;
        int write = 0;
        float head = 0.0f;
        DerivedSettings derived;
    };

    // A stretch of one voice's block over which no setting changes.
    struct Run
    {
        int voice;
        int count;
        int tapCount;
        const int* tapDistance;
        float mix;
    };

    // One copy of the voice's loops per path; each inlines the three below.
    void processVoiceBaseline (int voice, float* left, float* right, int numSamples) noexcept;
    void processVoiceAvx2 (int voice, float* left, float* right, int numSamples) noexcept;
    template <Path> void processVoice (int voice, float* left, float* right, int numSamples) noexcept;
    template <Path> void processRun (const Run& run, std::array<float*, 2> io) noexcept;
    template <Path> void readPitchedHead (int voice, int count, int numSides) noexcept;

    Settings settings;
    Path path = fastestPath();
    double sampleRate = 44100.0;
    std::array<Voice, kNumVoices> voices;

    // Working memory, per side: the run's input, tap sums and pitched reads.
    std::array<std::array<float, kRunLength>, 2> dry {}, taps {}, pitched {};
    std::array<int, kRunLength> headA {}, headB {}, ageOfA {}, ageOfB {};
    std::array<float, kRunLength> headPosition {}, headFrac {};
};
