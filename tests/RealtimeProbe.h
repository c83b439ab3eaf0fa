#pragma once

// Counts what a stretch of code does that the audio thread must never do:
// allocate from the heap or take a lock. RealtimeProbe.cpp replaces the global
// allocation functions (and, where no sanitizer owns them, the C allocator and
// the pthread lock calls) for the whole test binary; they count only on a thread
// that has armed the probe, so other threads and the test's own bookkeeping do
// not disturb the figures.

namespace rtprobe
{
struct Counts
{
    int heapCalls = 0; // allocations and frees alike: either may take the allocator's lock
    int locks = 0;
};

// True where this build counts C allocator calls (malloc, calloc, realloc,
// aligned allocations) as well as C++ ones; sanitizer builds leave the C
// allocator to the sanitizer.
bool watchesCAllocator() noexcept;

// True where this build counts pthread lock calls (not under ThreadSanitizer,
// which intercepts them itself).
bool watchesLocks() noexcept;

// Counts on the calling thread from construction until stop() or destruction.
class Armed
{
public:
    Armed() noexcept;
    ~Armed() noexcept;
    Counts stop() noexcept;

    Armed (const Armed&) = delete;
    Armed& operator= (const Armed&) = delete;
};

// Runs f with the probe armed and returns what it counted.
template <typename Function> Counts countDuring (Function&& f)
{
    Armed armed;
    f();
    return armed.stop();
}
} // namespace rtprobe
