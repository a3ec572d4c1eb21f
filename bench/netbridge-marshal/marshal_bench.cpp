// What the bridge's conversions cost per call: a 20-byte text into a BSTR,
// an eight-entry SignatureBuffer into an array (with one repeated name), and
// the same array back into a SignatureBuffer; each with tracing off (the
// level-0 reports then cost one comparison each) and with every report
// formatted and handed to the trace library (which writes them to NUL).
#include "bench/bench_clock.h"
#include "netbridge/marshal.h"
#include "trace/trace.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace vetaid;

volatile uint32_t sink;

using vetaid::bench::now_ns;

// Best of five runs of `iterations` calls, in ns per call.
template <typename F>
double per_call(int iterations, F f) {
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    const double start = now_ns();
    for (int i = 0; i < iterations; ++i) f();
    const double each = (now_ns() - start) / iterations;
    if (each < best) best = each;
  }
  return best;
}

std::string signature() {
  const char* names[] = {"System.String", "System.Int32", "System.Int32", "System.Object",
                         "System.Double", "System.Boolean", "System.Char", "System.Int64"};
  std::string b(4, '\0');
  const int32_t count = 8;
  std::memcpy(b.data(), &count, 4);
  const char* previous = "";
  for (const char* n : names) {
    int32_t length = std::strcmp(n, previous) == 0 ? -1 : int32_t(std::strlen(n));
    b.append(reinterpret_cast<const char*>(&length), 4);
    if (length > 0) b += n;
    previous = n;
  }
  return b;
}

void connect(const char* level) {
  if (level) {
    SetEnvironmentVariableA("ZEV_TRACE_LEVEL", level);
    SetEnvironmentVariableA("ZEV_TRACE_FILE", "NUL");
  } else {
    SetEnvironmentVariableA("ZEV_TRACE_LEVEL", nullptr);
  }
  vetaid::vetaid();
}

}  // namespace

int main() {
  const std::string sig = signature();
  const char text[] = "System.Collections.G";  // 20 bytes
  ArrayHolder back = MakeSignatureArray(sig.data());
  std::string out(512, '\0');

  std::printf("%-44s %12s %12s\n", "conversion", "trace off", "trace level 0");
  struct Row {
    const char* name;
    int iterations;
    double off, on;
  } rows[] = {{"CreateString, 20 bytes", 200000, 0, 0},
              {"MakeSignatureArray, 8 entries (+ release)", 20000, 0, 0},
              {"ReturnMethodParams, 8 entries", 20000, 0, 0}};
  for (int pass = 0; pass < 2; ++pass) {
    connect(pass == 0 ? nullptr : "0");
    double* slot[3] = {pass ? &rows[0].on : &rows[0].off, pass ? &rows[1].on : &rows[1].off,
                       pass ? &rows[2].on : &rows[2].off};
    *slot[0] = per_call(rows[0].iterations, [&] { sink = SysStringLen(CreateString(20, text).get()); });
    *slot[1] = per_call(rows[1].iterations, [&] { sink = MakeSignatureArray(sig.data()).count(); });
    *slot[2] = per_call(rows[2].iterations, [&] { sink = ReturnMethodParams(back, out.data()); });
  }
  for (const Row& r : rows) std::printf("%-44s %9.0f ns %9.0f ns\n", r.name, r.off, r.on);
  return 0;
}
