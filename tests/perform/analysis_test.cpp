// The PERFORM-range analysis through the exports: the five-procedure
// program in every mode, the entry-point records, the shapes of reach and
// grouping that the compiler depends on, refusals, and programs in a row.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/perform/perform_api.h"

namespace vetaid::test {
namespace {

using V = std::vector<uint16_t>;

// Paragraphs 0 .. 4; 0 performs 1 and 1 THRU 2 and exits the program;
// 2, 3 and 4 can be fallen into. One entry point at 0.
const char* const FIVE_PROCEDURES = R"(
init_pridx 5
init_goto_prfm_list
start_para 0 0
add_perform 1 1
add_perform 1 2
flag_exitprog
end_para
start_para 1 0
end_para
start_para 2 1
end_para
start_para 3 1
end_para
start_para 4 1
end_para
end_seg
fini_goto_prfm_list 1
entry 0
)";

class Analysis : public ::testing::Test {
 protected:
  const replay::ReplayApi& a = perform_api();
  void TearDown() override { a.perform_analysis_fini(); }

  uint32_t analyse(Collected& c, int32_t mode, uint16_t* exitCount = nullptr) {
    uint16_t ignored = 0xBEEF;
    return a.analyse_performs(c.records.data(), c.count(), mode, exitCount ? exitCount : &ignored);
  }
  static uint8_t isolated(const Collected& c, uint32_t i) { return c.records[i * ENTRY_RECORD_SIZE + ENTRY_ISOLATED]; }
  static uint16_t performNo(const Collected& c, uint32_t i) { return entry_perform_no(c.records.data(), i); }
  static V members(const IndexSet* s) { return V(s->items, s->items + s->size); }
};

TEST_F(Analysis, FiveProceduresModeZeroGivesItsRangesAndLabels) {
  Collected c = collect(FIVE_PROCEDURES);
  ASSERT_EQ(c.performCount, 3);
  // Every byte but performNo and isolated must come back as it went in.
  std::memset(c.records.data(), 0xA5, c.records.size());
  c.records[ENTRY_START_PROC] = 0;
  c.records[ENTRY_START_PROC + 1] = 0;
  std::vector<unsigned char> before = c.records;

  EXPECT_EQ(analyse(c, 0), 1u);
  EXPECT_EQ(performNo(c, 0), 2);
  EXPECT_EQ(isolated(c, 0), 1);
  for (size_t i = 0; i < before.size(); ++i) {
    if (i == ENTRY_PERFORM_NO || i == ENTRY_PERFORM_NO + 1 || i == ENTRY_ISOLATED) continue;
    ASSERT_EQ(c.records[i], before[i]) << "byte " << i;
  }

  Tables t = tables();
  const uint16_t flags[] = {0x002D, 0x002E, 0x0132, 0x0100, 0x0100};
  const uint16_t exitNo[] = {NO_PROC, 0, 1, 3, 4};
  const uint32_t labelNo[] = {0, 1, 0, 0, 0};
  for (uint16_t p = 0; p < 5; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(t.procTable[p].flags, flags[p]);
    EXPECT_EQ(t.procTable[p].exitNo, exitNo[p]);
    EXPECT_EQ(t.procTable[p].labelNo, labelNo[p]);
  }
  const PerformRange* r = t.rangeTable;
  EXPECT_EQ(items(r[0].procList), (V{1, 2}));
  EXPECT_EQ(r[0].memberCount, 2);
  EXPECT_EQ(r[0].rangeNo, 0);
  ASSERT_NE(r[0].labelSlice, nullptr);
  EXPECT_EQ(r[0].labelSlice[0], 1u);
  EXPECT_EQ(r[0].labelSlice[1], 1u);
  EXPECT_EQ(r[1].procList, nullptr);
  EXPECT_EQ(r[1].labels, 0u);
  EXPECT_EQ(r[1].rangeNo, 0);
  EXPECT_EQ(r[1].memberCount, 1);
  EXPECT_EQ(r[1].start_idx, 1);
  EXPECT_EQ(r[1].end_idx, 1);
  EXPECT_EQ(items(r[2].procList), (V{0}));
  EXPECT_EQ(r[2].labels, 0u);
  EXPECT_EQ(r[2].rangeNo, 2);
  EXPECT_EQ(r[2].memberCount, 0);
  EXPECT_EQ(members(t.performSet), (V{2, 0}));
  // The root record is left for the perform graph.
  EXPECT_EQ(r[3].procList, nullptr);
  EXPECT_EQ(r[3].rangeNo, 0);
}

TEST_F(Analysis, FiveProceduresModesOneAndTwoNumberEveryPerformEnd) {
  struct Case {
    int32_t mode;
    uint16_t flags[5];
    uint16_t exitNo[5];
    V range0;
  };
  const Case cases[] = {
      // mode 1 stops each range at its end procedure
      {1, {0x2D, 0x2E, 0x132, 0x100, 0x102}, {NO_PROC, 0, 1, 3, 2}, V{1}},
      // mode 2 runs on while falling through is possible: 0 runs to 4
      {2, {0x2D, 0x2E, 0x13A, 0x138, 0x13A}, {NO_PROC, 0, 1, NO_PROC, 2}, V{1, 2, 3, 4}},
      // any other mode acts as 1
      {7, {0x2D, 0x2E, 0x132, 0x100, 0x102}, {NO_PROC, 0, 1, 3, 2}, V{1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    Collected c = collect(FIVE_PROCEDURES);
    uint16_t exitCount = 0;
    EXPECT_EQ(analyse(c, k.mode, &exitCount), 1u);
    EXPECT_EQ(exitCount, 3);
    EXPECT_EQ(performNo(c, 0), 2);
    EXPECT_EQ(isolated(c, 0), 0);
    Tables t = tables();
    for (uint16_t p = 0; p < 5; ++p) {
      EXPECT_EQ(t.procTable[p].flags, k.flags[p]) << p;
      EXPECT_EQ(t.procTable[p].exitNo, k.exitNo[p]) << p;
    }
    EXPECT_EQ(items(t.rangeTable[0].procList), k.range0);
    EXPECT_EQ(items(t.rangeTable[1].procList), k.mode == 2 ? (V{1, 2, 3, 4}) : (V{1, 2}));  // visiting order
    EXPECT_EQ(items(t.rangeTable[2].procList), (V{0}));
    for (uint32_t r = 0; r < 3; ++r) {
      EXPECT_EQ(t.rangeTable[r].rangeNo, 0);
      EXPECT_EQ(t.rangeTable[r].labels, 0u);
      EXPECT_EQ(t.rangeTable[r].memberCount, 0);
    }
    EXPECT_EQ(members(t.performSet), (V{2, 0, 1}));
    a.perform_analysis_fini();
  }
}

TEST_F(Analysis, GotoTargetOutsideTheRangeJoinsIt) {
  Collected c = collect(R"(
init_pridx 6
init_goto_prfm_list
start_para 0 0
add_perform 1 1
start_para 1 0
add_goto 4
end_para
start_para 2 0
start_para 3 0
start_para 4 0
end_para
start_para 5 1
end_seg
fini_goto_prfm_list 1
entry 0
)");
  EXPECT_EQ(analyse(c, 0), 0u);
  Tables t = tables();
  EXPECT_EQ(items(t.rangeTable[0].procList), (V{1, 4, 5}));
  // 4 is left by falling through, into 5, which ends no range.
  EXPECT_EQ(t.procTable[4].flags, PF_REACHED | PF_GOTO_TARGET | PF_TRICKLE_OUT);
  EXPECT_EQ(t.procTable[4].labelNo, 4u);
  EXPECT_EQ(t.procTable[5].flags, PF_TRICKLE_REACH | PF_TRICKLE_IN | PF_REACHED | PF_TRICKLE_OUT);
  EXPECT_EQ(t.procTable[2].flags, 0);
}

TEST_F(Analysis, RangesInNoGroupAreSortedAndIsolated) {
  // 1 goes to 3, 3 goes to 2: the range's procedures are visited 1, 3, 2.
  const char* program = R"(
init_pridx 5
init_goto_prfm_list
start_para 0 0
add_perform 1 1
start_para 1 0
add_goto 3
start_para 2 0
start_para 3 0
add_goto 2
end_seg
fini_goto_prfm_list 1
entry 0
)";
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Collected c = collect(program);
    EXPECT_EQ(analyse(c, mode), 0u);
    Tables t = tables();
    EXPECT_EQ(isolated(c, 0), mode == 0 ? 1 : 0);
    EXPECT_EQ(items(t.rangeTable[0].procList), mode == 0 ? (V{1, 2, 3}) : (V{1, 3, 2}));
    EXPECT_EQ(t.rangeTable[0].rangeNo, mode == 0 ? 0 : 0);
    EXPECT_EQ(t.rangeTable[1].rangeNo, mode == 0 ? 1 : 0);
    EXPECT_EQ(t.rangeTable[0].labels, mode == 0 ? 1u : 0u);
    EXPECT_EQ(t.procTable[2].labelNo, 2u);  // GO TO targets get their own label
    a.perform_analysis_fini();
  }
}

TEST_F(Analysis, PerformOnlyFromUnreachedProceduresIsNeverProcessed) {
  Collected c = collect(R"(
init_pridx 4
init_goto_prfm_list
start_para 0 0
start_para 1 0
add_perform 2 2
end_para
start_para 2 0
end_para
start_para 3 0
end_seg
fini_goto_prfm_list 1
entry 0
)");
  EXPECT_EQ(analyse(c, 0), 0u);
  Tables t = tables();
  const PerformRange zero{};
  EXPECT_EQ(std::memcmp(&t.rangeTable[0], &zero, sizeof zero), 0);
  EXPECT_EQ(members(t.performSet), (V{1}));
  EXPECT_EQ(t.procTable[2].flags, 0);
  EXPECT_EQ(t.procTable[2].labelNo, 0u);
  EXPECT_EQ(t.procTable[2].exitNo, 2);  // keeps its lastProc
}

// 0 performs 1 THRU 2, 5 THRU 6 and 2 THRU 5 over paragraphs that fall into
// one another. 2 THRU 5 overlaps both others, which are disjoint: the leader
// 1 THRU 2 meets 5 THRU 6 only through 2 THRU 5, so the group needs a
// second scan.
const char* const CHAIN = R"(
init_pridx 7
init_goto_prfm_list
start_para 0 0
add_perform 1 2
add_perform 5 6
add_perform 2 5
end_para
start_para 1 0
end_para
start_para 2 1
end_para
start_para 3 1
end_para
start_para 4 1
end_para
start_para 5 1
end_para
start_para 6 1
end_para
end_seg
fini_goto_prfm_list 1
entry 0
)";

TEST_F(Analysis, GroupChainNeedsASecondScan) {
  Collected c = collect(CHAIN);
  EXPECT_EQ(analyse(c, 0), 1u);
  EXPECT_EQ(performNo(c, 0), 3);
  EXPECT_EQ(isolated(c, 0), 1);
  Tables t = tables();
  const PerformRange* r = t.rangeTable;
  EXPECT_EQ(items(r[0].procList), (V{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(r[0].memberCount, 3);
  // 2 THRU 5 joined in the first scan, 5 THRU 6 in the second.
  EXPECT_EQ(r[2].start_idx, 1);
  EXPECT_EQ(r[1].start_idx, 2);
  EXPECT_EQ(r[0].labelSlice[0], 1u);
  EXPECT_EQ(r[0].labelSlice[1], 2u);
  EXPECT_EQ(r[0].labelSlice[2], 5u);
  EXPECT_EQ(r[2].end_idx, 1);
  EXPECT_EQ(r[1].end_idx, 2);
  EXPECT_EQ(t.procTable[2].exitNo, 0);  // the leader's end
  EXPECT_EQ(t.procTable[5].exitNo, 1);
  EXPECT_EQ(t.procTable[6].exitNo, 2);
  for (uint32_t m : {1u, 2u}) {
    EXPECT_EQ(r[m].rangeNo, 0);
    EXPECT_EQ(r[m].memberCount, 1);
    EXPECT_EQ(r[m].procList, nullptr);
  }
  EXPECT_EQ(members(t.performSet), (V{3, 0}));
}

TEST_F(Analysis, GroupMemberWhoseEndNoRangeReachedKeepsItsLastProc) {
  // 1 THRU 3 cannot fall past 1, so it never reaches 3; it shares 1 with
  // PERFORM 1 and joins that group with 3's lastProc as its end number.
  Collected c = collect(R"(
init_pridx 5
init_goto_prfm_list
start_para 0 0
add_perform 1 1
add_perform 1 3
end_para
start_para 1 0
end_para
start_para 2 0
end_para
start_para 3 0
end_para
end_seg
fini_goto_prfm_list 1
entry 0
)");
  EXPECT_EQ(analyse(c, 0), 1u);
  Tables t = tables();
  EXPECT_EQ(t.rangeTable[1].end_idx, 3);
  EXPECT_EQ(t.procTable[3].exitNo, 3);
  EXPECT_EQ(t.procTable[3].flags, 0);
  EXPECT_EQ(t.rangeTable[0].memberCount, 2);
}

TEST_F(Analysis, RangeWhoseEndHasNoLastProcRunsUntilFallingThroughStops) {
  // The end, 2, is a label (no lastProc): 1 THRU 2 runs on into 3 and stops
  // only because 4 cannot be fallen into.
  Collected c = collect(R"(
init_pridx 5
init_goto_prfm_list
start_para 0 0
add_perform 1 2
end_para
start_para 1 0
add_label 2 1
end_para
start_para 3 1
end_para
start_para 4 0
end_para
end_seg
fini_goto_prfm_list 1
entry 0
)");
  EXPECT_EQ(analyse(c, 0), 0u);
  Tables t = tables();
  EXPECT_EQ(items(t.rangeTable[0].procList), (V{1, 2, 3}));
  EXPECT_EQ(t.procTable[2].flags & PF_PFMEND, 0);
  EXPECT_EQ(t.procTable[3].flags & (PF_TRICKLE_OUT | PF_PFMEND), PF_TRICKLE_OUT);
}

TEST_F(Analysis, AlterTargetsAreFollowedNewestFirst) {
  // 1's GO TO 2 is altered to 4 as well: the list is 4, 2 and 4 is visited
  // first (mode 1 keeps the visiting order).
  Collected c = collect(R"(
init_pridx 6
init_goto_prfm_list
start_para 0 0
add_perform 1 1
end_para
start_para 1 0
add_goto 2
end_para
start_para 2 0
end_para
start_para 3 0
end_para
start_para 4 0
end_para
end_seg
alter_start_proc 1
add_goto 4
alter_end_proc
fini_goto_prfm_list 1
entry 0
)");
  EXPECT_EQ(analyse(c, 1), 0u);
  Tables t = tables();
  EXPECT_EQ(items(t.rangeTable[0].procList), (V{1, 4, 2}));
  EXPECT_EQ(t.procTable[2].flags & PF_GOTO_TARGET, PF_GOTO_TARGET);
  EXPECT_EQ(t.procTable[4].flags & PF_GOTO_TARGET, PF_GOTO_TARGET);
  EXPECT_EQ(t.procTable[3].flags, 0);
}

TEST_F(Analysis, EntryPointsShareTheirEndAndGetNumbersLastRecordFirst) {
  Collected c = collect(R"(
init_pridx 6
init_goto_prfm_list
start_para 0 0
add_perform 3 3
start_para 1 0
start_para 2 0
start_para 3 0
start_para 4 0
end_seg
fini_goto_prfm_list 3
entry 0
entry 2
entry 0
)");
  EXPECT_EQ(c.performCount, 4);
  EXPECT_EQ(analyse(c, 0), 0u);
  // Ranges (0, 3) and (2, 3): the last record is numbered first; (0, 3)
  // is not new for the first record.
  EXPECT_EQ(performNo(c, 2), 1);
  EXPECT_EQ(performNo(c, 1), 2);
  EXPECT_EQ(performNo(c, 0), 1);
  Tables t = tables();
  EXPECT_EQ(items(t.rangeTable[1].procList), (V{0}));
  EXPECT_EQ(items(t.rangeTable[2].procList), (V{2}));
}

TEST_F(Analysis, RefusedCallsWriteNothing) {
  // Not yet collected: refused.
  Collected early = collect("init_pridx 5\ninit_goto_prfm_list\nentry 0\n");
  std::vector<unsigned char> before = early.records;
  EXPECT_EQ(analyse(early, 0), 0u);
  EXPECT_EQ(early.records, before);
  a.perform_analysis_fini();

  Collected c = collect(FIVE_PROCEDURES);
  before = c.records;
  uint16_t exitCount = 0xBEEF;
  EXPECT_EQ(a.analyse_performs(c.records.data(), 0, 1, &exitCount), 0u);  // no entry point
  EXPECT_EQ(a.analyse_performs(nullptr, 1, 1, &exitCount), 0u);
  EXPECT_EQ(a.analyse_performs(c.records.data(), 6, 1, &exitCount), 0u);  // more than procedures
  EXPECT_EQ(exitCount, 0xBEEF);
  EXPECT_EQ(c.records, before);
  Tables t = tables();
  EXPECT_EQ(t.rangeTable, nullptr);
  EXPECT_EQ(t.procTable[1].flags, 0);

  EXPECT_EQ(analyse(c, 1, &exitCount), 1u);
  EXPECT_EQ(exitCount, 3);
  before = c.records;
  exitCount = 0xBEEF;
  EXPECT_EQ(analyse(c, 1, &exitCount), 0u);  // a second time on the same table
  EXPECT_EQ(exitCount, 0xBEEF);
  EXPECT_EQ(c.records, before);
}

TEST_F(Analysis, CollectionCallsAfterTheAnalysisLeaveTheResults) {
  // Once analysed, the table's first words are label numbers, not lists:
  // collection must not start again on it (only init_pridx starts anew).
  Collected c = collect(FIVE_PROCEDURES);
  ASSERT_EQ(analyse(c, 0), 1u);
  a.init_goto_prfm_list();
  a.start_para(1, 1);
  a.add_goto(2);
  a.end_seg();
  EXPECT_EQ(a.fini_goto_prfm_list(1), 0u);
  Tables t = tables();
  EXPECT_EQ(t.procTable[1].labelNo, 1u);
  EXPECT_EQ(t.procTable[1].flags, 0x002E);
  EXPECT_EQ(a.perform_set_is_empty(), 0u);
}

TEST_F(Analysis, RefusesEntriesOutsideTheTableOrBeyondThePerformCount) {
  struct Case {
    const char* why;
    uint16_t startProc;
    uint32_t extra;
  };
  for (const Case& k : {Case{"start not below the procedure count", 5, 1},
                        Case{"extra leaves no room for the entry's number", 0, 0}}) {
    SCOPED_TRACE(k.why);
    a.init_pridx(5);
    a.init_goto_prfm_list();
    a.start_para(0, 0);
    a.add_perform(1, 1);
    a.end_seg();
    a.fini_goto_prfm_list(k.extra);
    std::vector<unsigned char> records(ENTRY_RECORD_SIZE, 0);
    std::memcpy(&records[ENTRY_START_PROC], &k.startProc, 2);
    EXPECT_EQ(a.analyse_performs(records.data(), 1, 0, nullptr), 0u);
    EXPECT_EQ(entry_perform_no(records.data(), 0), 0);
    EXPECT_EQ(tables().rangeTable, nullptr);
    a.perform_analysis_fini();
  }
}

TEST_F(Analysis, ProgramsInARowLeaveNoStateBehind) {
  // The same program twice gives the same document; a smaller program after
  // a larger one, and the first again, too.
  std::string five = std::string(FIVE_PROCEDURES) + "analyse_performs 0\n";
  std::string chain = std::string(CHAIN) + "analyse_performs 0\n";
  std::string first = replay_document(five);
  std::string chained = replay_document(chain);
  EXPECT_EQ(replay_document(five), first);
  EXPECT_EQ(replay_document(chain), chained);
  EXPECT_EQ(replay_document(five), first);
  EXPECT_NE(first, chained);
  // After the release nothing is held.
  Tables t = tables();
  EXPECT_EQ(t.procTable, nullptr);
  EXPECT_EQ(t.rangeTable, nullptr);
  EXPECT_EQ(t.performSet, nullptr);
  EXPECT_EQ(a.perform_set_is_empty(), 1u);
  // A program collected without analysis is released as well (the sanitizer
  // build checks for leaks).
  collect(FIVE_PROCEDURES);
  a.perform_analysis_fini();
  collect("init_pridx 3\ninit_goto_prfm_list\nstart_para 0 0\nadd_goto 2\nadd_perform 1 1\n");
  a.perform_analysis_fini();
  EXPECT_EQ(replay_document(five), first);
}

}  // namespace
}  // namespace vetaid::test
