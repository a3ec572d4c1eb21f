// What the utilities cost a compiler, through vetaid.dll as it calls them:
// listing the exports of vetaid.dll itself (about a hundred names), naming
// the temporary directory, and starting a program and waiting for it (this
// program, run again with the argument "child", which exits at once).
#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench/bench_clock.h"

namespace {

using vetaid::bench::now_us;

// The best of five runs of `n` calls of `body`, in microseconds per call.
template <typename F>
double best_per_call(int n, F body) {
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    double start = now_us();
    for (int i = 0; i < n; ++i) body();
    double per = (now_us() - start) / n;
    if (per < best) best = per;
  }
  return best;
}

template <typename Sig>
Sig* find(HMODULE dll, const char* name) {
  return reinterpret_cast<Sig*>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "child") == 0) return 0;
  HMODULE dll = LoadLibraryA("vetaid.dll");
  auto get_exports = find<void*(const char*)>(dll, "VA_GET_EXPORTS");
  auto free_exports = find<void()>(dll, "VA_FREE_EXPORTS");
  auto temp_dir = find<BSTR()>(dll, "VA_TEMP_DIR");
  auto exec = find<int32_t(const char*, uint32_t)>(dll, "VA_EXEC_PROGRAM");
  if (!get_exports || !free_exports || !temp_dir || !exec) {
    std::printf("tools: vetaid.dll or its VA_ exports not found\n");
    return 1;
  }

  int names = 0;
  for (char** slot = static_cast<char**>(get_exports("vetaid.dll")); slot && *slot; ++slot) ++names;
  std::printf("tools: best of 5 runs, through vetaid.dll under Wine\n");
  std::printf("  VA_GET_EXPORTS(vetaid.dll), %3d names   %9.1f us/call\n", names,
              best_per_call(200, [&] { get_exports("vetaid.dll"); }));
  free_exports();
  std::printf("  VA_TEMP_DIR                            %9.1f us/call\n",
              best_per_call(200, [&] { SysFreeString(temp_dir()); }));
  char self[MAX_PATH + 8];
  DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::strcpy(self + n, " child");
  const uint32_t length = uint32_t(std::strlen(self));
  std::printf("  VA_EXEC_PROGRAM, a program exiting     %9.0f us/call\n",
              best_per_call(10, [&] { exec(self, length); }));
  return 0;
}
