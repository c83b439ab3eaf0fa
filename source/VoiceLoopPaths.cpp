#include "VoiceLoops.h"

// The copies of the loops the build made (VoiceLoops.cpp, compiled once for
// each); VESK_HAS_AVX2_LOOPS says whether it made the AVX2 one.
namespace VoiceLoops
{
extern const Table baselineLoops;
#if VESK_HAS_AVX2_LOOPS
extern const Table avx2Loops;
#endif

bool machineRuns (Path path) noexcept
{
    if (path == Path::baseline)
        return true;
#if VESK_HAS_AVX2_LOOPS
    return __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}

Path fastestPath() noexcept
{
    static const auto fastest = machineRuns (Path::avx2) ? Path::avx2 : Path::baseline;
    return fastest;
}

const char* nameOf (Path path) noexcept { return path == Path::avx2 ? "AVX2" : "baseline"; }

const Table& loopsFor ([[maybe_unused]] Path path) noexcept
{
#if VESK_HAS_AVX2_LOOPS
    if (path == Path::avx2 && machineRuns (path))
        return avx2Loops;
#endif
    return baselineLoops;
}
} // namespace VoiceLoops
