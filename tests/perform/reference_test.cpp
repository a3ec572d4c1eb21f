// The analysis against a plain, literal rendering of its steps (its own
// sets, with the two subtraction scans and every group scan done in full),
// on generated programs with many overlaps, GO TOs out of ranges, labels,
// ALTER targets and several entry points, in every mode. The library skips
// work the literal steps do (the subtraction of processed ranges, the group
// rescans); every number it writes must still be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "bench/perform-analysis/program_gen.h"
#include "tests/perform/perform_api.h"

namespace vetaid::test {
namespace {

using V = std::vector<uint16_t>;

// A literal dense-order set.
struct LSet {
  V items;
  std::vector<uint32_t> pos;
  explicit LSet(uint32_t capacity) : pos(capacity, 0xFFFFFFFFu) {}
  bool has(uint16_t v) const { return pos[v] < items.size() && items[pos[v]] == v; }
  void insert(uint16_t v) {
    if (has(v)) return;
    pos[v] = uint32_t(items.size());
    items.push_back(v);
  }
  void remove(uint16_t v) {
    if (!has(v)) return;
    uint32_t p = pos[v];
    items[p] = items.back();
    pos[items[p]] = p;
    items.pop_back();
  }
  uint16_t pop() {
    uint16_t v = items.back();
    items.pop_back();
    return v;
  }
  void clear() { items.clear(); }
  bool empty() const { return items.empty(); }
  void load(const V& list) {
    items = list;
    for (uint32_t i = 0; i < list.size(); ++i) pos[list[i]] = i;
  }
  void add_list(const V& list) {
    for (size_t i = list.size(); i-- > 0;) insert(list[i]);
  }
  void unite(const LSet& o) {
    for (size_t i = o.items.size(); i-- > 0;) insert(o.items[i]);
  }
  void subtract(const LSet& o) {
    if (items.empty() || o.items.empty()) return;
    if (o.items.size() > items.size()) {
      for (size_t p = items.size(); p-- > 0;) {
        if (!o.has(items[p])) continue;
        items[p] = items.back();
        pos[items[p]] = uint32_t(p);
        items.pop_back();
      }
    } else {
      for (size_t p = o.items.size(); p-- > 0;) remove(o.items[p]);
    }
  }
  bool meets(const LSet& o) const {
    if (items.empty() || o.items.empty()) return false;
    const LSet& scan = items.size() < o.items.size() ? *this : o;
    const LSet& probe = &scan == this ? o : *this;
    for (size_t p = scan.items.size(); p-- > 0;)
      if (probe.has(scan.items[p])) return true;
    return false;
  }
};

struct RefProc {
  V gotos, performs;
  uint16_t lastProc, flags;
  uint32_t labelNo = 0;
};
struct RefRange {
  std::optional<V> procList;
  uint32_t labels = 0;
  V slice;  // a leader's labels
  bool leader = false;
  uint16_t rangeNo = 0, memberCount = 0, start_idx = 0, end_idx = 0;
};
struct Reference {
  std::vector<RefProc> procs;
  std::vector<RefRange> ranges;
  V performSet, performNo;
  std::vector<uint8_t> isolated;
  uint32_t result = 0;
  uint16_t exitCount = 0;
};

// The steps of the analysis, one by one, done as written.
Reference reference(std::vector<RefProc> procs, std::map<uint32_t, uint16_t> numbers, std::vector<uint32_t> keys,
                    uint32_t rangeCount, const V& starts, int32_t mode) {
  Reference R;
  const uint32_t n = uint32_t(procs.size()), count = uint32_t(starts.size());
  R.ranges.assign(rangeCount, RefRange{});
  std::vector<uint8_t> overlaps(rangeCount, 0);
  LSet performSet(rangeCount), pending(rangeCount), rangeBody(n), procQueue(n), covered(n), targets(n);
  R.performNo.assign(count, 0);
  R.isolated.assign(count, 0);
  for (uint32_t i = count; i-- > 0;) {
    uint32_t key = (uint32_t(starts[i]) << 16) | ((n - count) & 0xFFFF);
    auto it = numbers.find(key);
    uint16_t m;
    if (it == numbers.end()) {
      m = uint16_t(keys.size());
      numbers[key] = m;
      keys.push_back(key);
    } else {
      m = it->second;
    }
    R.performNo[i] = m;
    pending.insert(m);
  }
  uint32_t result = 0;
  while (!pending.empty()) {
    uint16_t m = pending.pop();
    performSet.insert(m);
    uint16_t start = uint16_t(keys[m] >> 16), end = uint16_t(keys[m]);
    procs[start].flags |= PF_PFMBEG;
    uint16_t last = procs[end].lastProc;
    if (mode != 0) procs[end].flags |= PF_PFMEND;
    rangeBody.clear();
    procQueue.clear();
    uint16_t w = start;
    for (;;) {
      procs[w].flags |= PF_REACHED;
      targets.load(procs[w].gotos);
      for (uint16_t t : targets.items) procs[t].flags |= PF_GOTO_TARGET;
      rangeBody.insert(w);
      targets.subtract(rangeBody);
      procQueue.unite(targets);
      if (w == last && mode != 2) {
        procs[end].flags |= PF_PFMEND;
      } else {
        procs[w].flags |= PF_TRICKLE_OUT;
        if (w + 1u < n && (procs[w + 1].flags & PF_TRICKLE_REACH)) {
          procs[w + 1].flags |= PF_TRICKLE_IN;
          if (!rangeBody.has(uint16_t(w + 1))) procQueue.insert(uint16_t(w + 1));
        }
      }
      if (!covered.has(w)) {
        pending.add_list(procs[w].performs);
        pending.subtract(performSet);
      }
      if (procQueue.empty()) break;
      w = procQueue.pop();
    }
    uint8_t o = covered.meets(rangeBody);
    overlaps[m] = o;
    result |= o;
    R.ranges[m].procList = rangeBody.items;
    covered.unite(rangeBody);
  }
  for (uint32_t p = 0; p < n; ++p) procs[p].labelNo = 0;
  for (size_t i = covered.items.size(); i-- > 0;) {
    RefProc& e = procs[covered.items[i]];
    e.labelNo = (e.flags & (PF_PFMBEG | PF_GOTO_TARGET)) ? covered.items[i] : 0;
    e.lastProc = NO_PROC;
  }
  if (mode == 0) {
    LSet overlapping(rangeCount), flaggedBody(n), memberBody(n), leaders(rangeCount), absorbed(rangeCount);
    if (result) {
      for (size_t i = performSet.items.size(); i-- > 0;) {
        uint16_t x = performSet.items[i];
        if (overlaps[x] != 1) continue;
        flaggedBody.add_list(*R.ranges[x].procList);
        overlapping.insert(x);
      }
      for (size_t i = performSet.items.size(); i-- > 0;) {
        uint16_t x = performSet.items[i];
        if (overlaps[x] != 0) continue;
        memberBody.load(*R.ranges[x].procList);
        if (flaggedBody.meets(memberBody)) {
          overlaps[x] = 1;
          overlapping.insert(x);
        }
      }
    }
    for (uint32_t i = count; i-- > 0;) R.isolated[i] = overlaps[R.performNo[i]] == 0;
    if (result) {
      while (!overlapping.empty()) {
        uint16_t o = overlapping.pop();
        uint16_t so = uint16_t(keys[o] >> 16), eo = uint16_t(keys[o]);
        performSet.remove(o);
        leaders.insert(o);
        RefRange& lead = R.ranges[o];
        lead.leader = true;
        rangeBody.load(*lead.procList);
        lead.slice.push_back(uint16_t(procs[so].labelNo));
        lead.memberCount = 1;
        lead.rangeNo = o;
        procs[eo].lastProc = 0;
        uint16_t b = 1;
        bool joined;
        do {
          joined = false;
          absorbed.clear();
          for (size_t i = overlapping.items.size(); i-- > 0;) {
            uint16_t y = overlapping.items[i];
            memberBody.load(*R.ranges[y].procList);
            if (!rangeBody.meets(memberBody)) continue;
            uint16_t sy = uint16_t(keys[y] >> 16), ey = uint16_t(keys[y]);
            lead.slice.push_back(uint16_t(procs[sy].labelNo));
            RefRange& member = R.ranges[y];
            member.rangeNo = lead.rangeNo;
            member.start_idx = lead.memberCount++;
            if (procs[ey].lastProc == NO_PROC) procs[ey].lastProc = b++;
            member.end_idx = procs[ey].lastProc;
            member.memberCount = 1;
            rangeBody.unite(memberBody);
            member.procList.reset();
            absorbed.insert(y);
            performSet.remove(y);
            joined = true;
          }
          overlapping.subtract(absorbed);
        } while (joined);
        V body = rangeBody.items;
        std::sort(body.begin(), body.end());
        lead.procList = body;
      }
    }
    for (size_t i = performSet.items.size(); i-- > 0;) {
      uint16_t x = performSet.items[i];
      RefRange& r = R.ranges[x];
      r.rangeNo = x;
      r.labels = procs[keys[x] >> 16].labelNo;
      std::sort(r.procList->begin(), r.procList->end());
    }
    performSet.unite(leaders);
  } else {
    uint16_t k = 0;
    for (uint32_t p = 0; p < n; ++p)
      if (procs[p].flags & PF_PFMEND) procs[p].lastProc = k++;
    R.exitCount = k;
  }
  R.procs = procs;
  R.performSet = performSet.items;
  R.result = result;
  return R;
}

// The perform numbers the collection gives: pairs in order of first mention.
void number_pairs(const replay::Script& s, std::map<uint32_t, uint16_t>& numbers, std::vector<uint32_t>& keys) {
  for (const replay::ScriptCall& c : s.calls) {
    if (c.op != replay::Op::add_perform && c.op != replay::Op::prfm_map) continue;
    uint32_t key = (c.args[0] << 16) | c.args[1];
    if (numbers.emplace(key, uint16_t(keys.size())).second) keys.push_back(key);
  }
}

// Extra entry points (and room for their numbers) before the analysis.
replay::Script with_entries(const replay::Script& s, const V& extra) {
  replay::Script out;
  std::string text;
  for (const replay::ScriptCall& c : s.calls) {
    replay::ScriptCall k = c;
    if (c.op == replay::Op::fini_goto_prfm_list) k.args[0] = uint32_t(extra.size() + 1);
    if (c.op == replay::Op::analyse_performs)
      for (uint16_t e : extra) out.calls.push_back({replay::Op::entry, {e, 0}, 0});
    out.calls.push_back(k);
  }
  std::string error;
  replay::Script parsed;
  EXPECT_TRUE(replay::script_parse(bench::script_text(out), parsed, error)) << error;
  return parsed;
}

struct Shape {
  uint32_t procs, blockSize, crossing, gotoOut, sections, labels;
};

TEST(Reference, GeneratedProgramsGiveTheLiteralNumbers) {
  const replay::ReplayApi& a = perform_api();
  const Shape shapes[] = {
      {300, 3, 30, 60, 0, 10},   // many crossing ranges and GO TOs out: large groups
      {600, 1, 50, 20, 20, 0},   // single paragraphs, half of the performs crossing
      {1500, 4, 10, 100, 40, 20},
      {200, 2, 80, 200, 10, 30},
  };
  int grouped = 0;
  for (const Shape& sh : shapes) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
      bench::ProgramShape shape;
      shape.procs = sh.procs;
      shape.blockSize = sh.blockSize;
      shape.crossingPercent = sh.crossing;
      shape.gotoOutPermille = sh.gotoOut;
      shape.sectionPercent = sh.sections;
      shape.labelPercent = sh.labels;
      shape.alterPermille = 20;
      shape.seed = seed;
      for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "procs " << sh.procs << " seed " << seed << " mode " << mode);
        std::string error;
        replay::Script gen = bench::generate_program(shape, uint32_t(mode), &error);
        ASSERT_FALSE(gen.calls.empty()) << error;
        V extra = {uint16_t(seed % 7), uint16_t(sh.procs / 2), 0};
        replay::Script s = with_entries(gen, extra);

        Collected c;
        std::vector<uint32_t> mapped;
        replay::replay_collect(a, s, c.records, mapped, c.performCount);
        Tables t = tables();
        std::vector<RefProc> procs(s.procCount);
        for (uint32_t p = 0; p < s.procCount; ++p)
          procs[p] = RefProc{items(t.procTable[p].gotoList), items(t.procTable[p].performList),
                             t.procTable[p].lastProc, t.procTable[p].flags};
        std::map<uint32_t, uint16_t> numbers;
        std::vector<uint32_t> keys;
        number_pairs(s, numbers, keys);
        V starts;
        for (uint32_t i = 0; i < c.count(); ++i) starts.push_back(entry_start_proc(c.records.data(), i));
        Reference R = reference(procs, numbers, keys, uint32_t(c.performCount), starts, mode);

        uint16_t exitCount = 0;
        ASSERT_EQ(a.analyse_performs(c.records.data(), c.count(), mode, &exitCount), R.result);
        t = tables();
        for (uint32_t i = 0; i < c.count(); ++i) {
          ASSERT_EQ(entry_perform_no(c.records.data(), i), R.performNo[i]) << "entry " << i;
          ASSERT_EQ(c.records[i * ENTRY_RECORD_SIZE + ENTRY_ISOLATED], R.isolated[i]) << "entry " << i;
        }
        if (mode != 0) {
          ASSERT_EQ(exitCount, R.exitCount);
        }
        for (uint32_t p = 0; p < s.procCount; ++p) {
          ASSERT_EQ(t.procTable[p].flags, R.procs[p].flags) << "proc " << p;
          ASSERT_EQ(t.procTable[p].labelNo, R.procs[p].labelNo) << "proc " << p;
          ASSERT_EQ(t.procTable[p].exitNo, R.procs[p].lastProc) << "proc " << p;
        }
        for (uint32_t r = 0; r < uint32_t(c.performCount); ++r) {
          const PerformRange& got = t.rangeTable[r];
          const RefRange& want = R.ranges[r];
          ASSERT_EQ(got.procList != nullptr, want.procList.has_value()) << "range " << r;
          if (want.procList) {
            ASSERT_EQ(items(got.procList), *want.procList) << "range " << r;
          }
          ASSERT_EQ(got.rangeNo, want.rangeNo) << "range " << r;
          ASSERT_EQ(got.memberCount, want.memberCount) << "range " << r;
          ASSERT_EQ(got.start_idx, want.start_idx) << "range " << r;
          ASSERT_EQ(got.end_idx, want.end_idx) << "range " << r;
          if (want.leader) {
            std::vector<uint32_t> slice(got.labelSlice, got.labelSlice + got.memberCount);
            ASSERT_EQ(slice, std::vector<uint32_t>(want.slice.begin(), want.slice.end())) << "range " << r;
          } else {
            ASSERT_EQ(got.labels, want.labels) << "range " << r;
          }
        }
        ASSERT_EQ(V(t.performSet->items, t.performSet->items + t.performSet->size), R.performSet);
        grouped += mode == 0 && R.result;
        a.perform_analysis_fini();
      }
    }
  }
  EXPECT_GT(grouped, 10);  // the programs do exercise the groups
}

}  // namespace
}  // namespace vetaid::test
