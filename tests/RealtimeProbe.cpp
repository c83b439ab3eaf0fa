// The counting side of the real-time probe. Everything here runs inside the
// allocator and the lock calls of the whole process, so it must itself neither
// allocate nor lock: it only bumps thread-local counters and forwards.

#include "RealtimeProbe.h"
#include "Sanitizers.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <malloc.h> // memalign's declaration, which libstdc++'s headers bring in and libc++'s do not
#include <new>
#include <pthread.h>

namespace
{
thread_local bool armed = false;
thread_local rtprobe::Counts counts;

inline void noteAllocation() noexcept
{
    if (armed)
        ++counts.heapCalls;
}

inline void noteLock() noexcept
{
    if (armed)
        ++counts.locks;
}

void* allocateOrThrow (std::size_t size)
{
    noteAllocation();
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto align = (std::size_t) alignment;
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (auto* p = std::aligned_alloc (align, rounded))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    if (p != nullptr)
        noteAllocation();
    std::free (p);
}
} // namespace

namespace rtprobe
{
bool watchesCAllocator() noexcept
{
#if VESK_ADDRESS_SANITIZER || VESK_THREAD_SANITIZER
    return false;
#else
    return true;
#endif
}

bool watchesLocks() noexcept
{
#if VESK_THREAD_SANITIZER
    return false;
#else
    return true;
#endif
}

Armed::Armed() noexcept
{
    counts = {};
    armed = true;
}

Armed::~Armed() noexcept { armed = false; }

Counts Armed::stop() noexcept
{
    armed = false;
    return counts;
}
} // namespace rtprobe

// Every replaceable global allocation and deallocation function. The C
// allocator underneath also counts where it is watched, so a C++ allocation may
// count twice there; any count above zero is a fault either way.
void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateOrThrow (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateOrThrow (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAlignedOrThrow (size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAlignedOrThrow (size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

// clang declares the sized forms in <new> only when it emits calls to them
// itself, but libraries built elsewhere (GoogleTest, libstdc++) call them all
// the same, so they are replaced everywhere.
#if ! __cpp_sized_deallocation
void operator delete (void* p, std::size_t) noexcept;
void operator delete[] (void* p, std::size_t) noexcept;
void operator delete (void* p, std::size_t, std::align_val_t) noexcept;
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept;
#endif

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }

#if ! (VESK_ADDRESS_SANITIZER || VESK_THREAD_SANITIZER)
// The C allocator, for code that bypasses operator new. The C library offers
// its own allocator under these names precisely so that a replacement can
// forward to it.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void free (void* p) noexcept
    {
        if (p != nullptr)
            noteAllocation();
        __libc_free (p);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return 22; // EINVAL
        auto* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return 12; // ENOMEM
        *result = p;
        return 0;
    }
}
#endif

#if ! VESK_THREAD_SANITIZER
// The pthread lock calls (std::mutex and the framework's critical sections are
// built on them), forwarded to the C library's own.
namespace
{
template <typename Function> Function nextDefinitionOf (const char* name) noexcept
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

using MutexCall = int (*) (pthread_mutex_t*);
using RwLockCall = int (*) (pthread_rwlock_t*);

// Resolved on first use, since lock calls come during static initialisation
// too; the slots are constant-initialised, so they are valid from the start.
std::atomic<MutexCall> realMutexLock { nullptr }, realMutexTryLock { nullptr };
std::atomic<RwLockCall> realReadLock { nullptr }, realWriteLock { nullptr };

template <typename Function, typename Lock>
int forward (std::atomic<Function>& slot, const char* name, Lock* lock) noexcept
{
    noteLock();
    auto real = slot.load (std::memory_order_relaxed);
    if (real == nullptr)
    {
        real = nextDefinitionOf<Function> (name);
        slot.store (real, std::memory_order_relaxed);
    }
    return real (lock);
}
} // namespace

extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* m) noexcept { return forward (realMutexLock, "pthread_mutex_lock", m); }
    int pthread_mutex_trylock (pthread_mutex_t* m) noexcept
    {
        return forward (realMutexTryLock, "pthread_mutex_trylock", m);
    }
    int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept
    {
        return forward (realReadLock, "pthread_rwlock_rdlock", l);
    }
    int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept
    {
        return forward (realWriteLock, "pthread_rwlock_wrlock", l);
    }
}
#endif
