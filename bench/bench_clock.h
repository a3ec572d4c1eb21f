// The clock the Windows benchmarks time with: the performance counter, read
// as nanoseconds since an arbitrary start. Cannot fail.
#pragma once

#include <windows.h>

namespace vetaid::bench {

inline double now_ns() {
  static const double ns_per_tick = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1e9 / static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * ns_per_tick;
}

inline double now_us() { return now_ns() / 1e3; }

}  // namespace vetaid::bench
