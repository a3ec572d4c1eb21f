// The analysis against a plain, literal rendering of its steps
// (tests/support/literal_analysis.h: its own sets, with the two subtraction
// scans and every group scan done in full), on generated programs with many
// overlaps, GO TOs out of ranges, labels, ALTER targets and several entry
// points, in every mode. The library skips
// work the literal steps do (the subtraction of processed ranges, the group
// rescans); every number it writes must still be the same.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "bench/perform-analysis/program_gen.h"
#include "tests/perform/perform_api.h"
#include "tests/support/literal_analysis.h"

namespace vetaid::test {
namespace {

using V = std::vector<uint16_t>;

// The perform numbers the collection gives: pairs in order of first mention.
std::vector<uint32_t> number_pairs(const replay::Script& s) {
  std::set<uint32_t> seen;
  std::vector<uint32_t> keys;
  for (const replay::ScriptCall& c : s.calls) {
    if (c.op != replay::Op::add_perform && c.op != replay::Op::prfm_map) continue;
    uint32_t key = (c.args[0] << 16) | c.args[1];
    if (seen.insert(key).second) keys.push_back(key);
  }
  return keys;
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
  EXPECT_TRUE(replay::script_parse(replay::script_text(out), parsed, error)) << error;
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
        std::vector<literal::LiteralProc> procs(s.procCount);
        for (uint32_t p = 0; p < s.procCount; ++p)
          procs[p] = {items(t.procTable[p].gotoList), items(t.procTable[p].performList), t.procTable[p].lastProc,
                      t.procTable[p].flags};
        V starts;
        for (uint32_t i = 0; i < c.count(); ++i) starts.push_back(entry_start_proc(c.records.data(), i));
        literal::LiteralResult R =
            literal::literal_analysis(std::move(procs), number_pairs(s), uint32_t(c.performCount), starts, mode);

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
          const literal::LiteralRange& want = R.ranges[r];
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
