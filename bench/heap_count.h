// Heap in use and its peak for the native benchmarks, counted by wrapping the
// C library's allocator (bench/heap_count.cpp, compiled into each benchmark
// program). Counting costs a size look-up per call, so benchmarks switch it
// on only for an untimed run of its own. Not available on Windows or under a
// sanitizer, which brings its own allocator: then HEAP_COUNTED is undefined.
#pragma once

#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BENCH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BENCH_SANITIZED 1
#endif

#if !defined(_WIN32) && !defined(BENCH_SANITIZED)
#define HEAP_COUNTED 1

namespace vetaid::bench {
// Signed: a block allocated before counting began may be freed while it runs.
extern int64_t heapInUse, heapPeak;
extern bool counting;
}  // namespace vetaid::bench
#endif
