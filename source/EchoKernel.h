#pragma once

#include "Settings.h"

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
    static constexpr int kNumVoices = Settings::kNumVoices;
    // The most taps a voice sums, whatever repeats holds.
    static constexpr int kMaxTaps = (int) Settings::kRepeatsRange.maximum;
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

    // The voices a call runs, in order: from `first` up to, not including,
    // `end`. A range left as it is holds all three.
    struct VoiceRange
    {
        int first = 0;
        int end = kNumVoices;
    };

    // One block in place, through the voices of the range. With right null,
    // left is the left side of a stereo block whose sides are equal. Calls for
    // ranges that share no voice may run at once on different threads, each on
    // a block of its own: a voice touches nothing another voice does, so the
    // chain can run as a pipeline, voice 1 on one block while voices 2 and 3
    // work on the one before it.
    void process (float* left, float* right, int numSamples, VoiceRange range) noexcept;

    // Runs another copy of the loops from now on; the machine must run it. For
    // tests and the benchmark, before any audio is processed: the audio thread
    // reads the path without synchronisation.
    void usePath (Path newPath) noexcept;
    Path getPath() const noexcept { return path; }

    // Whether a voice skips the work of a run it knows to be silent (below). On
    // unless a test turns it off, to hold the kernel that skips to the one that
    // computes every sample; like the path, before any audio is processed.
    void skipSilentRuns (bool shouldSkip) noexcept { skipsSilence = shouldSkip; }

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

    // The parts the kernel is made of. They are public because the loops in
    // EchoKernel.cpp are free functions that take them as arguments.

    // The most samples of a voice the loops take at once, over which no setting
    // changes: a run.
    static constexpr int kRunLength = 128;

    // One voice: its line, the position its next sample is recorded at, its
    // read head, and what it derives from the rate and its settings.
    struct Voice
    {
        juce::AudioBuffer<float> line;
        int length = 0;
        int write = 0;
        float head = 0.0f;
        // How many of the samples recorded last are silence (+0.0 on both
        // sides), up to the line's length: at the length, the line holds
        // nothing else. A silent run into a silent line comes out silent.
        int silentFor = 0;
        // How far behind the write position each tap reads, set by the rate.
        std::array<int, kMaxTaps> tapDistance {};
        // The taps' gains, from decay, and the head's step, from pitch, each
        // kept until its setting changes.
        float decay = std::numeric_limits<float>::quiet_NaN();
        std::array<float, kMaxTaps> gains {};
        float pitch = std::numeric_limits<float>::quiet_NaN();
        float ratio = 1.0f;

        // Sizes the line and places the taps, `tapSpacing` samples apart.
        void prepare (int lineLength, long long tapSpacing);
        // Empties the line and records from its start; the head keeps its place.
        void clear() noexcept;
        // Derives the gains or the step again where decay or pitch changed.
        void follow (float decaySetting, float pitchSetting) noexcept;
        // Records a run into each side of the line, from the write position on.
        void record (std::array<const float*, 2> sides, int count) noexcept;
        // Moves the write position on past a run.
        void passOver (int count) noexcept;
        // Whether the line holds nothing but silence.
        bool isSilent() const noexcept { return silentFor >= length; }
    };

    // Where the pitched head reads each sample of a run: the line positions on
    // either side of it, the fraction of the way from the first to the second,
    // and how long before the sample each position was recorded (its age).
    struct HeadReads
    {
        std::array<int, kRunLength> a {}, b {}, ageOfA {}, ageOfB {};
        std::array<float, kRunLength> frac {};
    };

    // The working memory of a run. The kernel owns it, so the audio thread
    // allocates nothing, and hands each loop the parts it reads and writes.
    struct Scratch
    {
        std::array<std::array<float, kRunLength>, 2> dry {}; // the run's input, per side
        std::array<float, kRunLength> headPositions {};      // where the head lands at each sample
        HeadReads reads;
        std::array<std::array<float, kRunLength>, 2> pitched {}; // the head's reads, per side
        std::array<float, kRunLength> tapSums {};                // one side's, then the other's
    };

private:
    Settings settings;
    Path path = fastestPath();
    bool skipsSilence = true;
    double sampleRate = 44100.0;
    std::array<Voice, kNumVoices> voices;
    // One per voice, so that voices can run on different threads at once.
    std::array<Scratch, kNumVoices> scratch;
};
