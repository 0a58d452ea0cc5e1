// Whether the processor, and the system with it, can run AVX2 code. With glibc the answer is the
// one its dynamic loader found when the program started; the compiler's own check asks the
// processor again, in a constructor that runs at every start, and on a virtual machine each of
// those questions traps to the hypervisor: 46 µs of every thumbnailer start here.
#pragma once

#include <cstddef> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
#if defined(__clang__)
// The header is written for C: GCC takes its _Bool in C++ too, Clang only when named bool.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define THUMBS_LOADER_KNOWS_CPU 1
#endif

namespace thumbs::detail {

inline bool has_avx2() {
#if defined(THUMBS_LOADER_KNOWS_CPU)
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    return __builtin_cpu_supports("avx2");
#endif
}

} // namespace thumbs::detail
