// The whole pass of one program, from the first collection call to
// perform_analysis_fini, with the perform graph's passes timed on their own:
// collection, analysis (mode 0), building the graph and its entry node,
// recursion resolution, the exit bytes, the graph's release and the
// analysis's release. Prints, per program shape, the best time of each step
// over REPEAT runs, the graph's nodes, edges and components, the time of the
// graph passes per node and per edge, their share of the whole pass and of
// analyse_performs alone, a digest of the graph's results (every list in
// order, the member chains and the exit bytes), nanoseconds per unit of
// work (procedures + ranges + visits + perform-list entries) and peak
// memory.
//
//   perform_graph_bench SHAPE [REPEAT]
//   SHAPE: small | medium | large | sections | wide | limit | increasing
//          | corpus-1k | corpus-10k | corpus-65k
//          (the analysis benchmark's programs)
//        | rings | bigcycle | mesh                            (recursion-heavy)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "bench/perform-analysis/program_gen.h"
#include "cli/calls/replay.h"
#include "perform/analysis.h"
#include "perform/graph.h"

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
using vetaid::replay::Op;
using vetaid::replay::Script;

// xorshift64*, as the analysis benchmark's generator uses.
struct Random {
  uint64_t s;
  explicit Random(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return uint32_t((s * 0x2545F4914F6CDD1Dull) >> 32);
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// A program of single paragraphs that cannot be fallen into, so that every
// paragraph is a range of its own and the graph is exactly the performs
// below. Paragraph 0 is the entry point. `performs[p]` lists the paragraphs
// that p performs; `exits` the paragraphs that end the program. The ranges
// are numbered first, in a shuffled order: the perform map is a search tree
// that is never rebalanced, and numbering them in source order would make it
// a list and the collection quadratic.
Script paragraph_program(const std::vector<std::vector<uint32_t>>& performs, const std::vector<uint32_t>& exits,
                         Random& rnd) {
  Script s;
  auto add = [&](Op op, uint32_t a = 0, uint32_t b = 0) {
    s.calls.push_back({op, {a, b}, uint32_t(s.calls.size() + 1)});
  };
  uint32_t n = uint32_t(performs.size());
  add(Op::init_pridx, n);
  add(Op::init_goto_prfm_list);
  std::vector<uint32_t> order(n - 1);
  std::iota(order.begin(), order.end(), 1u);
  for (uint32_t i = n - 1; i > 1; --i) std::swap(order[i - 1], order[rnd.below(i)]);
  for (uint32_t p : order) add(Op::prfm_map, p, p);
  std::vector<char> exit(n, 0);
  for (uint32_t p : exits) exit[p] = 1;
  for (uint32_t p = 0; p < n; ++p) {
    add(Op::start_para, p, 0);
    for (uint32_t q : performs[p]) add(Op::add_perform, q, q);
    if (exit[p]) add(Op::flag_exitprog);
    add(Op::end_para);
  }
  add(Op::end_seg);
  add(Op::fini_goto_prfm_list, 1);
  add(Op::entry, 0);
  add(Op::analyse_performs, 0);
  return s;
}

constexpr uint32_t PARAS = 65000;

// Rings of 8 paragraphs that perform one another round, each ring
// performing a member of the next and two random members of later rings:
// about 8,000 components of 8, linked in a deep chain.
Script rings_program(Random& rnd) {
  std::vector<std::vector<uint32_t>> performs(PARAS);
  const uint32_t ring = 8, rings = (PARAS - 1) / ring;
  for (uint32_t r = 0; r < rings; ++r) {
    uint32_t base = 1 + r * ring;
    for (uint32_t j = 0; j < ring; ++j) performs[base + j].push_back(base + (j + 1) % ring);
    if (r + 1 < rings) {
      performs[base].push_back(base + ring + rnd.below(ring));
      for (int k = 0; k < 2; ++k) {
        uint32_t later = r + 1 + rnd.below(rings - r - 1);
        uint32_t q = 1 + later * ring + rnd.below(ring);
        auto& l = performs[base + rnd.below(ring)];
        if (std::find(l.begin(), l.end(), q) == l.end()) l.push_back(q);
      }
    }
  }
  performs[0] = {1, 1 + ring, 1 + 2 * ring};
  return paragraph_program(performs, {PARAS - 2}, rnd);
}

// One cycle through half the paragraphs in a random order, two random chords
// per member, and a leaf of its own under each member (one of them exits):
// a component of 32,500 ranges with 32,500 outside successors.
Script bigcycle_program(Random& rnd) {
  std::vector<std::vector<uint32_t>> performs(PARAS);
  const uint32_t members = (PARAS - 1) / 2;
  std::vector<uint32_t> cycle(members);
  std::iota(cycle.begin(), cycle.end(), 1u);
  for (uint32_t i = members; i > 1; --i) std::swap(cycle[i - 1], cycle[rnd.below(i)]);
  for (uint32_t k = 0; k < members; ++k) {
    auto& l = performs[cycle[k]];
    l.push_back(cycle[(k + 1) % members]);
    for (int c = 0; c < 2; ++c) {
      uint32_t q = 1 + rnd.below(members);
      if (q != cycle[k] && std::find(l.begin(), l.end(), q) == l.end()) l.push_back(q);
    }
    l.push_back(1 + members + (cycle[k] - 1));
  }
  performs[0] = {cycle[0]};
  return paragraph_program(performs, {PARAS - 1}, rnd);
}

// Every paragraph performs three random others: one giant component of
// nearly all ranges, about 195,000 edges.
Script mesh_program(Random& rnd) {
  std::vector<std::vector<uint32_t>> performs(PARAS);
  for (uint32_t p = 1; p < PARAS; ++p)
    while (performs[p].size() < 3) {
      uint32_t q = 1 + rnd.below(PARAS - 1);
      auto& l = performs[p];
      if (q != p && std::find(l.begin(), l.end(), q) == l.end()) l.push_back(q);
    }
  performs[0] = {1, 2, 3};
  return paragraph_program(performs, {PARAS / 2}, rnd);
}

bool make_program(const std::string& name, Script& script, std::string& error) {
  vetaid::bench::ProgramShape s;
  Random rnd(7);
  Script own;
  // The analysis benchmark's shapes, or one of the recursion-heavy ones.
  if (!vetaid::bench::program_shape_named(name, s)) {
    if (name == "rings") {
      own = rings_program(rnd);
    } else if (name == "bigcycle") {
      own = bigcycle_program(rnd);
    } else if (name == "mesh") {
      own = mesh_program(rnd);
    } else {
      return false;
    }
  }
  if (own.calls.empty()) {
    script = vetaid::bench::generate_program(s, 0, &error);
  } else if (!vetaid::replay::script_parse(vetaid::replay::script_text(own), script, error)) {
    script = Script{};
  }
  return true;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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

enum Step { COLLECT, ANALYSE, BUILD, RESOLVE, GOBACK, DISPOSE, FINI, STEPS };
const char* const STEP_NAMES[STEPS] = {"collect", "analyse", "build", "resolve", "goback", "dispose", "fini"};

struct Run {
  double step[STEPS];
  uint32_t nodes = 0, edgesBuilt = 0, edgesAfter = 0, components = 0, members = 0, size = 0;
  size_t heapPeak = 0, graphHeapPeak = 0;
  uint64_t digest = 0;
  double units = 0;  // procedures + ranges + visits + perform-list entries
};

// FNV-1a over the whole graph after the merges and the exit bytes: per slot
// whether it holds a node, its out-list and in-list targets and sources in
// list order, its owner, next member and first member, and every exit byte.
// Equal digests before and after a change of the graph code mean the same
// results, list orders included.
uint64_t graph_digest(const vetaid::PerformGraph* g, const std::vector<unsigned char>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 0x100000001b3ull;
    }
  };
  auto number = [](const vetaid::GraphNode* n) { return n ? n->head.from : 0xFFFFFFFFu; };
  mix(g->max_node);
  for (uint32_t n = 0; n <= g->max_node; ++n) {
    const vetaid::GraphNode* node = g->nodes[n];
    mix(node ? 1 : 0);
    if (!node) continue;
    for (const vetaid::GraphEdge* e = node->head.out_next; e != &node->head; e = e->out_next) mix(e->to);
    mix(0xFFFFFFFEu);
    for (const vetaid::GraphEdge* e = node->head.in_next; e != &node->head; e = e->in_next)
      mix(e->from | (e->out_next ? 0 : 0x80000000u));
    mix(0xFFFFFFFEu);
    mix(number(node->owner));
    mix(number(node->next_member));
    mix(number(node->first_member));
  }
  for (unsigned char b : bytes) mix(b);
  return h;
}

// Nodes, edges and components of the graph, read in place.
void count_graph(const vetaid::PerformGraph* g, Run& r, bool after) {
  uint32_t nodes = 0, edges = 0;
  for (uint32_t n = 0; n <= g->max_node; ++n) {
    const vetaid::GraphNode* node = g->nodes[n];
    if (!node) continue;
    ++nodes;
    for (const vetaid::GraphEdge* e = node->head.out_next; e != &node->head; e = e->out_next) ++edges;
    // A boundary edge entering a member is linked only in the member's list.
    for (const vetaid::GraphEdge* e = node->head.in_next; e != &node->head; e = e->in_next)
      if (!e->out_next) ++edges;
    if (after && node->first_member) {
      ++r.components;
      for (const vetaid::GraphNode* m = node->first_member; m; m = m->next_member) ++r.members;
    }
  }
  if (after) {
    r.nodes = nodes;
    r.edgesAfter = edges;
  } else {
    r.edgesBuilt = edges;
  }
}

// The work of the analysed program, as the analysis benchmark counts it:
// procedures + ranges + visits (the procedures of the ranges that remain,
// groups included) + perform-list entries.
double work_units(const vetaid::replay::ReplayApi& api, const Script& script, uint32_t ranges) {
  ::IndexSet* ps = nullptr;
  ::PerformRange* rt = nullptr;
  ::ProcEntry* pt = nullptr;
  api.point_pfmset(&ps, &rt, &pt);
  double units = double(script.procCount) + ranges;
  if (ps)
    for (uint32_t i = 0; i < ps->size; ++i) units += vetaid::ilist_count(rt[ps->items[i]].procList);
  if (pt)
    for (uint32_t p = 0; p < script.procCount; ++p) units += vetaid::ilist_count(pt[p].performList);
  return units;
}

Run run_once(const vetaid::replay::ReplayApi& api, const Script& script, bool digest) {
  Run r{};
  std::vector<unsigned char> records;
  records.reserve(size_t(script.entryCount) * vetaid::ENTRY_RECORD_SIZE);
  std::vector<uint32_t> mapped;
  mapped.reserve(script.calls.size());
  int64_t performCount = 0;
#ifdef HEAP_COUNTED
  int64_t base = heapInUse;
  heapPeak = heapInUse;
#endif
  Clock::time_point t[STEPS + 1];
  t[0] = Clock::now();
  vetaid::replay::replay_collect(api, script, records, mapped, performCount);
  t[1] = Clock::now();
  uint32_t entries = uint32_t(records.size() / vetaid::ENTRY_RECORD_SIZE);
  api.analyse_performs(records.data(), entries, 0, nullptr);
  t[2] = Clock::now();
#ifdef HEAP_COUNTED
  int64_t graphBase = heapInUse;
  int64_t peakBefore = heapPeak;
  heapPeak = heapInUse;
#endif
  auto* g = static_cast<vetaid::PerformGraph*>(api.create_perform_graph());
  uint32_t entry = api.add_entry_points(g, records.data(), entries);
  t[3] = Clock::now();
  count_graph(g, r, false);
  Clock::time_point resolveStart = Clock::now();
  api.resolve_recursive(g, entry);
  t[4] = Clock::now();
  count_graph(g, r, true);
  Clock::time_point gobackStart = Clock::now();
  r.size = api.get_graph_size(g);
  Clock::time_point sized = Clock::now();
  // The caller's buffer is not the library's work.
  std::vector<unsigned char> bytes(r.size);
  Clock::time_point filledFrom = Clock::now();
  api.set_goback_pfm_info(g, entry, bytes.data());
  t[5] = Clock::now();
  if (digest) r.digest = graph_digest(g, bytes);
  Clock::time_point disposeStart = Clock::now();
  api.dispose_graph(g);
  t[6] = Clock::now();
  if (digest) r.units = work_units(api, script, uint32_t(performCount));
#ifdef HEAP_COUNTED
  r.graphHeapPeak = size_t(heapPeak - graphBase);
  heapPeak = std::max(heapPeak, peakBefore);
#endif
  Clock::time_point finiStart = Clock::now();
  api.perform_analysis_fini();
  t[7] = Clock::now();
#ifdef HEAP_COUNTED
  r.heapPeak = size_t(heapPeak - base);
#endif
  for (int s = 0; s < STEPS; ++s) r.step[s] = ms(t[s + 1] - t[s]);
  r.step[FINI] = ms(t[7] - finiStart);
  // The counting walks are not the library's.
  r.step[RESOLVE] = ms(t[4] - resolveStart);
  r.step[GOBACK] = ms(sized - gobackStart) + ms(t[5] - filledFrom);
  r.step[DISPOSE] = ms(t[6] - disposeStart);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Script script;
  std::string error;
  if (argc < 2 || !make_program(argv[1], script, error)) {
    std::fprintf(stderr,
                 "usage: perform_graph_bench small|medium|large|sections|wide|limit|increasing|corpus-1k|corpus-10k|"
                 "corpus-65k|rings|bigcycle|mesh "
                 "[REPEAT]\n");
    return 2;
  }
  if (script.calls.empty()) {
    std::fprintf(stderr, "generated program refused: %s\n", error.c_str());
    return 1;
  }
  int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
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
  if (!api.create_perform_graph) {
    std::fprintf(stderr, "the library has no perform graph\n");
    return 3;
  }

  Run best = run_once(api, script, true);
  for (int i = 1; i < repeat; ++i) {
    Run r = run_once(api, script, false);
    for (int s = 0; s < STEPS; ++s) best.step[s] = std::min(best.step[s], r.step[s]);
  }
#ifdef HEAP_COUNTED
  // Everything the program holds from here on is counted from zero, the
  // work blocks the analysis keeps between programs included.
  vetaid::analysis_release_work();
  counting = true;
  Run counted = run_once(api, script, false);
  counting = false;
  best.heapPeak = counted.heapPeak;
  best.graphHeapPeak = counted.graphHeapPeak;
#endif
  double total = 0;
  for (double v : best.step) total += v;
  double graph = best.step[BUILD] + best.step[RESOLVE] + best.step[GOBACK] + best.step[DISPOSE];
  // The analysis is analyse_performs alone; collection and the analysis's
  // release are the rest of the pass.
  double analysis = best.step[ANALYSE];

  std::printf("%-9s procs %5u  nodes %5u  edges %6u (after merges %6u)  components %5u  members %5u  size %5u  "
              "digest %016llx\n",
              argv[1], script.procCount, best.nodes, best.edgesBuilt, best.edgesAfter, best.components,
              best.members, best.size, (unsigned long long)best.digest);
  std::printf("%-9s", "");
  for (int s = 0; s < STEPS; ++s) std::printf(" %s %.3f", STEP_NAMES[s], best.step[s]);
  std::printf("  (ms)\n");
  std::printf("%-9s total %.3f ms  graph passes %.3f ms = %.1f%% of the pass, %.2f x analyse_performs  "
              "%.1f ns/node  %.1f ns/edge\n",
              "", total, graph, total > 0 ? 100.0 * graph / total : 0.0, analysis > 0 ? graph / analysis : 0.0,
              best.nodes ? graph * 1e6 / best.nodes : 0.0, best.edgesBuilt ? graph * 1e6 / best.edgesBuilt : 0.0);
  std::printf("%-9s units %.0f  ns/unit collect %.2f  analyse %.2f  graph passes %.2f\n", "", best.units,
              best.step[COLLECT] * 1e6 / best.units, analysis * 1e6 / best.units, graph * 1e6 / best.units);
#ifdef HEAP_COUNTED
  std::printf("%-9s library heap peak %.1f KiB  graph passes' own peak %.1f KiB  process peak %.1f MiB\n", "",
              double(best.heapPeak) / 1024.0, double(best.graphHeapPeak) / 1024.0,
              double(peak_working_set()) / 1048576.0);
#else
  std::printf("%-9s process peak %.1f MiB\n", "", double(peak_working_set()) / 1048576.0);
#endif
  return 0;
}
