// The PERFORM-range analysis on large synthetic programs: for one program
// shape (named on the command line), the time of collection alone, of the
// analysis in modes 0 and 1, the number of procedure visits (the sum of all
// range sizes, read from the mode-1 results, whose ranges are those of mode
// 0 before grouping), nanoseconds per visit, and the memory the library
// held at its peak; then the work as procedures + ranges + visits +
// perform-list entries, and nanoseconds per unit of it; for the
// corpus-like shapes also the same figures over distinct programs (see
// run_distinct). One shape per process, so that peak figures are its own.
//
//   perform_analysis_bench SHAPE [REPEAT [PROCS]]
//   SHAPE: small | medium | large | sections | wide | limit | increasing |
//          corpus-1k | corpus-10k | corpus-65k
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/perform-analysis/program_gen.h"
#include "cli/calls/replay.h"
#include "perform/analysis.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>

#include "cli/calls/dll_api.h"
#else
#include <malloc.h>

#include "cli/calls/native_api.h"
#endif

#include "bench/heap_count.h"

#ifdef HEAP_COUNTED
using vetaid::bench::counting;
using vetaid::bench::heapInUse;
using vetaid::bench::heapPeak;
#endif

namespace {

using Clock = std::chrono::steady_clock;
using vetaid::bench::ProgramShape;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The most physical memory the process has held so far, in bytes, or 0 if the system does not
// tell. Linux gives it as the VmHWM line in kB, hence the factor 1024.
size_t peak_working_set() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  return K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc) ? pmc.PeakWorkingSetSize : 0;
#else
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  size_t kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtoul(line + 6, nullptr, 10);
  std::fclose(f);
  return kb * 1024;
#endif
}

struct Run {
  double collectMs, analyseMs;
  uint32_t result, rangeCount, processed;
  uint64_t visits;
  uint64_t listEntries;  // perform-list entries of all procedures
  size_t heapPeak;
};

Run run_once(const vetaid::replay::ReplayApi& api, const vetaid::replay::Script& script, int32_t mode,
             bool countHeap = false) {
  Run r{};
#ifdef HEAP_COUNTED
  counting = countHeap;
  heapInUse = 0;
#else
  (void)countHeap;
#endif
  std::vector<unsigned char> records;
  records.reserve(size_t(script.entryCount) * vetaid::ENTRY_RECORD_SIZE);
  std::vector<uint32_t> mapped;
  int64_t performCount = 0;
#ifdef HEAP_COUNTED
  int64_t base = heapInUse;
  heapPeak = heapInUse;
#endif
  auto t0 = Clock::now();
  vetaid::replay::replay_collect(api, script, records, mapped, performCount);
  auto t1 = Clock::now();
  uint16_t exitCount = 0;
  r.result = api.analyse_performs(records.data(), uint32_t(records.size() / vetaid::ENTRY_RECORD_SIZE), mode,
                                  &exitCount);
  auto t2 = Clock::now();
#ifdef HEAP_COUNTED
  r.heapPeak = size_t(std::max<int64_t>(heapPeak - base, 0));
#endif
  r.collectMs = ms(t1 - t0);
  r.analyseMs = ms(t2 - t1);
  r.rangeCount = uint32_t(performCount);
  IndexSet* ps = nullptr;
  PerformRange* rt = nullptr;
  ProcEntry* procs = nullptr;
  api.point_pfmset(&ps, &rt, &procs);
  r.processed = ps ? ps->size : 0;
  if (mode != 0 && ps)
    for (uint32_t i = 0; i < ps->size; ++i) r.visits += vetaid::ilist_count(rt[ps->items[i]].procList);
  if (procs)
    for (uint32_t p = 0; p < script.procCount; ++p) r.listEntries += vetaid::ilist_count(procs[p].performList);
  api.perform_analysis_fini();
#ifdef HEAP_COUNTED
  counting = false;
#endif
  return r;
}

// The corpus-like shapes are also timed over DISTINCT programs of the same
// shape and size (seeds 1 to DISTINCT), analysed one after the other, best
// round of `repeat`. Repeating one small program lets the processor's branch
// predictor learn it: a 1,000-procedure program is about 5,000 visits,
// whose branches it then predicts from run to run, and its figure drops
// to about two thirds of what any program seen once costs. Programs of
// 65,535 procedures are too long to learn, so only distinct programs
// compare the sizes fairly.
constexpr uint32_t DISTINCT = 8;

struct Distinct {
  double ms[2] = {1e300, 1e300};  // modes 0 and 1, best round
  double units = 0;
};

Distinct run_distinct(const vetaid::replay::ReplayApi& api, const ProgramShape& shape, int repeat) {
  std::vector<vetaid::replay::Script> scripts[2];
  for (uint32_t k = 0; k < DISTINCT; ++k) {
    ProgramShape s = shape;
    s.seed = k + 1;
    for (uint32_t mode = 0; mode < 2; ++mode) scripts[mode].push_back(vetaid::bench::generate_program(s, mode));
  }
  Distinct d;
  for (int i = 0; i < repeat; ++i) {
    double round[2] = {0, 0};
    double units = 0;
    for (uint32_t k = 0; k < DISTINCT; ++k) {
      for (uint32_t mode = 0; mode < 2; ++mode) {
        if (scripts[mode][k].calls.empty()) continue;  // refused: counted in neither
        Run r = run_once(api, scripts[mode][k], int32_t(mode));
        round[mode] += r.analyseMs;
        if (mode == 1)
          units += double(scripts[1][k].procCount) + double(r.rangeCount) + double(r.visits) + double(r.listEntries);
      }
    }
    for (int m = 0; m < 2; ++m) d.ms[m] = std::min(d.ms[m], round[m]);
    d.units = units;
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  ProgramShape shape;
  if (argc < 2 || !vetaid::bench::program_shape_named(argv[1], shape)) {
    std::fprintf(stderr,
                 "usage: perform_analysis_bench small|medium|large|sections|wide|limit|increasing|corpus-1k|"
                 "corpus-10k|corpus-65k [REPEAT [PROCS]]\n");
    return 2;
  }
  int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (argc > 3) shape.procs = uint32_t(std::strtoul(argv[3], nullptr, 0));
#ifdef _WIN32
  HMODULE dll = LoadLibraryA("vetaid.dll");
  if (!dll) {
    std::fprintf(stderr, "cannot load vetaid.dll\n");
    return 3;
  }
  vetaid::replay::ReplayApi api = vetaid::replay::replay_dll_api(dll);
#else
  vetaid::replay::ReplayApi api = vetaid::replay::replay_native_api();
#endif
  std::string error;
  vetaid::replay::Script m0 = vetaid::bench::generate_program(shape, 0, &error);
  vetaid::replay::Script m1 = vetaid::bench::generate_program(shape, 1, &error);
  if (m0.calls.empty() || m1.calls.empty()) {
    std::fprintf(stderr, "generated program refused: %s\n", error.c_str());
    return 1;
  }

  Run best0{}, best1{};
  best0.collectMs = best0.analyseMs = best1.collectMs = best1.analyseMs = 1e300;
  for (int i = 0; i < repeat; ++i) {
    Run a = run_once(api, m0, 0);
    Run b = run_once(api, m1, 1);
    best0.collectMs = std::min(best0.collectMs, a.collectMs);
    best0.analyseMs = std::min(best0.analyseMs, a.analyseMs);
    best1.collectMs = std::min(best1.collectMs, b.collectMs);
    best1.analyseMs = std::min(best1.analyseMs, b.analyseMs);
    best0.result = a.result;
    best0.rangeCount = a.rangeCount;
    best0.processed = a.processed;
    best1.visits = b.visits;
    best1.listEntries = b.listEntries;
    best1.processed = b.processed;
  }
#ifdef HEAP_COUNTED
  // The peak includes the work blocks that the analysis keeps between
  // programs: made again in the counted run.
  vetaid::analysis_release_work();
#endif
  best0.heapPeak = run_once(api, m0, 0, true).heapPeak;
  double collect = std::min(best0.collectMs, best1.collectMs);
  double perVisit0 = best1.visits ? best0.analyseMs * 1e6 / double(best1.visits) : 0;
  double perVisit1 = best1.visits ? best1.analyseMs * 1e6 / double(best1.visits) : 0;
  std::printf("%-10s procs %5u  performs %5u  processed %5u  ranges-left(mode0) %5u  overlap %u\n", argv[1],
              m0.procCount, best0.rangeCount, best1.processed, best0.processed, best0.result);
  std::printf("%-10s collect %8.3f ms  analyse mode0 %8.3f ms  mode1 %8.3f ms  visits %8llu  "
              "ns/visit mode0 %6.2f  mode1 %6.2f\n",
              "", collect, best0.analyseMs, best1.analyseMs, static_cast<unsigned long long>(best1.visits),
              perVisit0, perVisit1);
  // The work of a program: procedures + ranges + visits + perform-list
  // entries; ranges holding one or two visits make visits alone misleading.
  double units = double(m0.procCount) + double(best0.rangeCount) + double(best1.visits) + double(best1.listEntries);
  std::printf("%-10s units %9.0f  ns/unit collect %6.2f  mode0 %6.2f  mode1 %6.2f\n", "", units,
              collect * 1e6 / units, best0.analyseMs * 1e6 / units, best1.analyseMs * 1e6 / units);
#ifdef HEAP_COUNTED
  std::printf("%-10s library heap peak %8.1f KiB  process peak %8.1f MiB\n", "", double(best0.heapPeak) / 1024.0,
              double(peak_working_set()) / 1048576.0);
#else
  std::printf("%-10s process peak %8.1f MiB\n", "", double(peak_working_set()) / 1048576.0);
#endif
  // After the peak figures, which are the one program's.
  if (shape.corpusLike) {
    Distinct d = run_distinct(api, shape, repeat);
    std::printf("%-10s %u distinct programs: units %9.0f  ns/unit mode0 %6.2f  mode1 %6.2f\n", "", DISTINCT, d.units,
                d.ms[0] * 1e6 / d.units, d.ms[1] * 1e6 / d.units);
  }
  return 0;
}
