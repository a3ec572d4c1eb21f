// What a trace message costs the bridge when it is below the threshold: a
// level-0 message with five arguments, as the marshalling code writes them,
// against a call of an empty function with the same arguments. Also, for
// scale, a message that passes and is formatted, converted and handed to
// zevlib.dll.
//
// Each loop iteration ends in a compiler barrier that forgets memory, so the
// threshold is loaded and compared anew every time, as it is in the bridge,
// where calls of the component sit between messages.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "bench/bench_clock.h"
#include "trace/trace.h"

namespace {

__attribute__((noinline)) void empty_call(const wchar_t* format, const wchar_t* a, int32_t b,
                                          uint32_t c, const wchar_t* d, int32_t e) {
  asm volatile("" : : "g"(format), "g"(a), "g"(b), "g"(c), "g"(d), "g"(e) : "memory");
}

using vetaid::bench::now_ns;

// One run of `body` over `n` iterations, in ns per iteration.
template <typename F>
double per_iteration(int32_t n, F body) {
  double start = now_ns();
  for (int32_t i = 0; i < n; ++i) {
    body(i);
    asm volatile("" : : : "memory");
  }
  return (now_ns() - start) / n;
}

double least(double a, double b) { return a < b ? a : b; }

const wchar_t* const FORMAT = L"    Parameter %d of %X: '%s' (%i, '%s')";
const wchar_t* const NAME = L"System.Collections.Generic.List`1";
const wchar_t* const KIND = L"class";

}  // namespace

int main() {
  using namespace vetaid;
  const int32_t n = 100'000'000;
  std::printf("trace: threshold %08lX (unconnected), %ld iterations, best of 5\n",
              static_cast<unsigned long>(traceLevel), static_cast<long>(n));

  // The three loops take turns, so that a change of clock speed touches
  // them alike; each keeps its best run.
  double loop = 1e300, empty = 1e300, suppressed = 1e300;
  for (int run = 0; run < 5; ++run) {
    loop = least(loop, per_iteration(n, [](int32_t) {}));
    empty = least(empty, per_iteration(n, [](int32_t i) { empty_call(FORMAT, NAME, i, 0xC0DEu, KIND, i); }));
    suppressed = least(suppressed, per_iteration(n, [](int32_t i) {
                         trace_debug(FORMAT, i, 0xC0DEu, NAME, i, KIND);
                       }));
  }
  std::printf("  empty loop                          %7.3f ns/iteration\n", loop);
  std::printf("  empty function call, 5 arguments    %7.3f ns/iteration\n", empty);
  std::printf("  suppressed level-0 message, 5 args  %7.3f ns/iteration\n", suppressed);
  std::printf("  suppressed message / empty call     %7.2f\n", suppressed / empty);

  // Delivered messages, for scale: zevlib.dll records them and writes its
  // lines to NUL.
  SetEnvironmentVariableA("ZEV_TRACE_LEVEL", "0");
  SetEnvironmentVariableA("ZEV_TRACE_FILE", "NUL");
  if (vetaid::vetaid() != 0 || traceLevel != 0) {
    std::printf("  (zevlib.dll not found: delivered messages not measured)\n");
    return 0;
  }
  double delivered = 1e300;
  for (int run = 0; run < 5; ++run) {
    delivered = least(delivered, per_iteration(20'000, [](int32_t i) {
                        trace_debug(FORMAT, i, 0xC0DEu, NAME, i, KIND);
                      }));
  }
  std::printf("  delivered level-0 message, 5 args   %7.0f ns/message (into zevlib.dll)\n", delivered);
  return 0;
}
