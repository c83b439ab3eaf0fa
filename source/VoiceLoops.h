#pragma once

// The sample loops of one echo voice, and the one place that chooses which
// copy of them runs.
//
// VoiceLoops.cpp is compiled once for each instruction set the build targets:
// for the baseline every machine of the architecture runs, and on x86-64 once
// more for AVX2. Each copy fills in a table of its entry points, and a process
// runs the fastest copy its machine has unless a test or the benchmark picks
// another. Both give the same output, bit for bit.
//
// The loops take plain pointers and counts: what they read and write is laid
// out here, in arrays of fixed size, so that the copies share no code beyond
// these declarations.

namespace VoiceLoops
{
// The most samples of a voice the loops take at once, over which no setting
// changes: a run.
constexpr int kRunLength = 128;

// The most taps a voice sums.
constexpr int kMaxTaps = 16;

// Where the pitched head reads each sample of a run: the line positions on
// either side of it, the fraction of the way from the first to the second,
// and how long before the sample each position was recorded (its age).
struct HeadReads
{
    int a[kRunLength], b[kRunLength], ageOfA[kRunLength], ageOfB[kRunLength];
    float frac[kRunLength];
};

// The working memory of a run, owned by its voice so that the audio thread
// allocates nothing. After a run, `dry` holds its input, which the voice then
// records.
struct Scratch
{
    float dry[2][kRunLength];        // the run's input, per side
    float headPositions[kRunLength]; // where the head lands at each sample
    HeadReads reads;
    float pitched[2][kRunLength]; // the head's reads, per side
    float tapSums[kRunLength];    // one side's, then the other's
};

// One run of a voice: its samples, in place, and what the voice holds.
struct Run
{
    float* io[2]; // the second null for a block of one channel
    int count;
    // The line as the run finds it, the position the run is recorded from and
    // the read head before the run.
    const float* line[2];
    int length, write;
    float head, ratio;
    // How far behind the write position each tap reads, and its gain.
    const int* tapDistance;
    const float* gains;
    int tapCount;
    float mix;
};

// One copy of the loops.
struct Table
{
    // The run's output in place of its input; returns where the head ends up.
    float (*processRun) (const Run& run, Scratch& scratch) noexcept;
    // Moves a read head `count` steps of `ratio` through a line of `length`,
    // wrapping it once per step, and stores where each step leaves it unless
    // `positions` is null. It lands exactly where adding the ratio one step at
    // a time in float lands.
    float (*moveHead) (float head, float ratio, int length, float* positions, int count) noexcept;
    // tanh of every sample (its accuracy: docs/performance.md).
    void (*softClip) (float* samples, int numSamples) noexcept;
};

enum class Path
{
    baseline,
    avx2
};

bool machineRuns (Path path) noexcept;
// Chosen once per process, from what the CPU reports.
Path fastestPath() noexcept;
const char* nameOf (Path path) noexcept;

// The copy of the loops a path names; the baseline where the machine does not
// run that path.
const Table& loopsFor (Path path) noexcept;
} // namespace VoiceLoops
