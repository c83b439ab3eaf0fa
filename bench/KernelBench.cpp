// How much one instance costs: the processor's kernel beside a literal
// transcription of the echo steps and the bare memory traffic of the same work,
// measured in one run on the same input.

#include "LiteralEcho.h"
#include "MemoryFloor.h"
#include "VeskProcessor.h"

#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <unistd.h>

namespace
{
constexpr double kRate = 48000.0;

struct Case
{
    const char* name;
    EchoSettings settings;
    // Silence once the echoes have died away, instead of noise.
    bool silentAfterTail = false;
};

// The most expensive settings the window allows: every tap on every voice, at
// the slowest decay, and the read heads moving at three different speeds.
EchoSettings mostExpensiveSettings()
{
    EchoSettings s;
    for (const auto& setting : Settings::kAll)
        if (setting.field == &VoiceSettings::repeats || setting.field == &VoiceSettings::decay)
            settingIn (s, setting) = (float) setting.range.maximum;

    s.setting (&VoiceSettings::pitch, 0) = (float) Settings::kPitchRange.maximum;
    s.setting (&VoiceSettings::pitch, 1) = (float) Settings::kPitchRange.minimum;
    s.setting (&VoiceSettings::pitch, 2) = 7.0f;
    return s;
}

const Case kInitial { "initial", {} };
const Case kWorst { "worst", mostExpensiveSettings() };
const Case kSilent { "silent", {}, true };

std::vector<float> noise (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

// Fresh input for every block, from a pool long enough not to sit in the cache as one block.
struct Input
{
    explicit Input (int blockSize) : block (blockSize), left (noise (1 << 16, 1)), right (noise (1 << 16, 2)) {}

    void nextBlock (float* outLeft, float* outRight)
    {
        if (offset + (size_t) block > left.size())
            offset = 0;
        std::copy_n (left.begin() + (long) offset, block, outLeft);
        std::copy_n (right.begin() + (long) offset, block, outRight);
        offset += (size_t) block;
    }

    int block;
    std::vector<float> left, right;
    size_t offset = 0;
};

using Path = EchoKernel::Path;

// A second of noise, then two of silence: enough for the echoes of all three
// voices in series (half a second each) to die away.
void playUntilTheTailHasDied (VeskProcessor& processor, juce::AudioBuffer<float>& buffer, Input& input)
{
    juce::MidiBuffer midi;
    const auto blockSize = buffer.getNumSamples();
    for (auto done = 0; done < (int) kRate; done += blockSize)
    {
        input.nextBlock (buffer.getWritePointer (0), buffer.getWritePointer (1));
        processor.processBlock (buffer, midi);
    }
    for (auto done = 0; done < (int) (2.0 * kRate); done += blockSize)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}

const char* pathTag (Path path) { return path == Path::avx2 ? "avx2" : "baseline"; }

void kernel (benchmark::State& state, const Case& c, Path path)
{
    const auto blockSize = (int) state.range (0);
    VeskProcessor processor;
    processor.useKernelPath (path);
    processor.applySettings (c.settings);
    processor.prepareToPlay (kRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    Input input (blockSize);
    if (c.silentAfterTail)
        playUntilTheTailHasDied (processor, buffer, input);

    for (auto _ : state)
    {
        if (c.silentAfterTail)
            buffer.clear();
        else
            input.nextBlock (buffer.getWritePointer (0), buffer.getWritePointer (1));
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void literal (benchmark::State& state, const Case& c)
{
    const auto blockSize = (int) state.range (0);
    LiteralEcho echo;
    echo.prepare (kRate);
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    Input input (blockSize);
    for (auto _ : state)
    {
        input.nextBlock (left.data(), right.data());
        echo.process (left.data(), right.data(), blockSize, c.settings);
        benchmark::DoNotOptimize (left.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void floor (benchmark::State& state, const Case& c, Path path)
{
    const auto blockSize = (int) state.range (0);
    MemoryFloor floor;
    floor.prepare (kRate, blockSize);
    std::array<float, 3> ratios {};
    for (size_t v = 0; v < 3; ++v)
        ratios[v] = std::pow (2.0f, c.settings.setting (&VoiceSettings::pitch, v) / 12.0f);
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    Input input (blockSize);
    for (auto _ : state)
    {
        input.nextBlock (left.data(), right.data());
        floor.process ({ left.data(), right.data() }, blockSize, (int) c.settings.setting (&VoiceSettings::repeats, 0),
                       ratios, path);
        benchmark::DoNotOptimize (left.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}

// The kernel and its floor on every path this machine runs, the literal
// transcription (compiled for the baseline alone) once; silence on the kernel
// alone, which is what it is measured against.
void registerAll()
{
    for (const auto* c : { &kInitial, &kWorst, &kSilent })
    {
        const auto suffix = std::string ("/") + c->name;
        const auto add = [] (const std::string& name, auto fn)
        { benchmark::RegisterBenchmark (name.c_str(), fn)->Arg (64)->Arg (512)->Arg (4096); };

        if (! c->silentAfterTail)
            add ("literal" + suffix, [c] (benchmark::State& state) { literal (state, *c); });
        for (const auto path : { Path::baseline, Path::avx2 })
        {
            if (! EchoKernel::machineRuns (path))
                continue;
            const auto tag = std::string ("-") + pathTag (path);
            add ("kernel" + tag + suffix, [c, path] (benchmark::State& state) { kernel (state, *c, path); });
            if (! c->silentAfterTail)
                add ("floor" + tag + suffix, [c, path] (benchmark::State& state) { floor (state, *c, path); });
        }
    }
}

// Prints the console table as usual, then what one instance costs per stereo
// sample and at 48 kHz, the kernel's speed-up over the literal transcription and its
// distance from the memory floor.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    SummaryReporter() : ConsoleReporter (isatty (STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            // Of repeated runs the fastest is the one least disturbed by the rest of the machine.
            const auto ns =
                run.cpu_accumulated_time * 1e9 / ((double) run.iterations * blockSizeOf (run.benchmark_name()));
            auto [entry, added] = nsPerSample.try_emplace (run.benchmark_name(), ns);
            if (! added)
                entry->second = std::min (entry->second, ns);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf ("\nThis machine's kernel path: %s\n", EchoKernel::nameOf (EchoKernel::fastestPath()));
        std::printf ("\n%-9s %-13s %10s %10s %10s %11s %12s %10s %9s\n", "path", "case/block", "kernel ns",
                     "literal ns", "floor ns", "realtime x", "core at 48k", "vs literal", "vs floor");
        for (const auto& [name, ns] : nsPerSample)
        {
            if (name.rfind ("kernel-", 0) != 0 || name.find (silentCase) != std::string::npos)
                continue;
            const auto [path, rest] = pathAndRest (name);
            const auto literal = nsPerSample["literal/" + rest];
            const auto floor = nsPerSample["floor-" + path + "/" + rest];
            const auto realtime = 1e9 / (ns * kRate);
            std::printf ("%-9s %-13s %10.1f %10.1f %10.1f %11.0f %11.3f%% %9.1fx %8.2fx\n", path.c_str(), rest.c_str(),
                         ns, literal, floor, realtime, 100.0 / realtime, literal / ns, ns / floor);
        }

        std::printf ("\nSilence after the tail beside noise, both with the initial settings\n");
        std::printf ("\n%-9s %-13s %10s %10s %9s\n", "path", "case/block", "silent ns", "noise ns", "vs noise");
        for (const auto& [name, ns] : nsPerSample)
        {
            if (name.rfind ("kernel-", 0) != 0 || name.find (silentCase) == std::string::npos)
                continue;
            const auto [path, rest] = pathAndRest (name);
            const auto noise = nsPerSample["kernel-" + path + "/" + kInitial.name + rest.substr (rest.find ('/'))];
            std::printf ("%-9s %-13s %10.1f %10.1f %8.3fx\n", path.c_str(), rest.c_str(), ns, noise, ns / noise);
        }
    }

private:
    inline static const std::string silentCase = std::string ("/") + kSilent.name + "/";

    // "kernel-avx2/initial/512" as "avx2" and "initial/512".
    static std::pair<std::string, std::string> pathAndRest (const std::string& name)
    {
        const auto slash = name.find ('/');
        return { name.substr (7, slash - 7), name.substr (slash + 1) };
    }

    static double blockSizeOf (const std::string& name) { return std::stod (name.substr (name.rfind ('/') + 1)); }

    std::map<std::string, double> nsPerSample;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    registerAll();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
}
