#pragma once

// Which sanitizer this build runs under, 1 or 0: GCC says so with a macro of
// its own, clang through __has_feature.
#if defined(__has_feature)
#define VESK_HAS_FEATURE(feature) __has_feature (feature)
#else
#define VESK_HAS_FEATURE(feature) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || VESK_HAS_FEATURE(address_sanitizer)
#define VESK_ADDRESS_SANITIZER 1
#else
#define VESK_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__) || VESK_HAS_FEATURE(thread_sanitizer)
#define VESK_THREAD_SANITIZER 1
#else
#define VESK_THREAD_SANITIZER 0
#endif
