// Collection through the exports: the procedure table's fields, the lists'
// orders of first mention, ALTER targets, and calls out of order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/perform/perform_api.h"

namespace vetaid::test {
namespace {

using V = std::vector<uint16_t>;

// The library keeps its tables between calls, so TearDown releases them after each test. Without
// it, one test's procedure table and pair numbers would still be there when the next one starts.
class Collect : public ::testing::Test {
 protected:
  const replay::ReplayApi& a = perform_api();
  void TearDown() override { a.perform_analysis_fini(); }
  // Fetches the table anew on each call, so a test can call init_pridx first and still read the
  // current table.
  ProcEntry& proc(uint16_t p) { return tables().procTable[p]; }
};

TEST_F(Collect, InitPridxMarksOnlyTheLastEntry) {
  a.init_pridx(4);
  for (uint16_t p = 0; p < 4; ++p) {
    EXPECT_EQ(proc(p).gotoList, nullptr);
    EXPECT_EQ(proc(p).performList, nullptr);
    EXPECT_EQ(proc(p).flags, 0);
    EXPECT_EQ(proc(p).lastProc, p == 3 ? 3 : NO_PROC);
  }
}

TEST_F(Collect, InitPridxOfZeroMakesOneEntry) {
  a.init_pridx(0x10000);  // low 16 bits are 0
  EXPECT_EQ(proc(0).lastProc, 0);
  a.init_goto_prfm_list();
  a.start_para(0, 1);
  a.end_para();
  EXPECT_EQ(a.fini_goto_prfm_list(0), 0u);
  // The flag comes from start_para's second argument, 1. With 0 the flags stay 0, as for procedure
  // 6 in the next test.
  EXPECT_EQ(proc(0).flags, PF_TRICKLE_REACH);
}

TEST_F(Collect, ParagraphWithLabelGetsLastProcAndFrozenLists) {
  a.init_pridx(8);
  a.init_goto_prfm_list();
  a.start_para(5, 1);
  a.add_goto(7);
  a.add_goto(2);
  a.add_goto(7);
  a.add_perform(3, 4);
  a.add_label(6, 0);
  // The label's start closed paragraph 5.
  EXPECT_EQ(items(proc(5).gotoList), (V{7, 2}));
  // performList holds pair numbers, not procedure numbers: (3, 4) is the first pair seen and
  // becomes 0, and (1, 1) later becomes 1.
  EXPECT_EQ(items(proc(5).performList), (V{0}));
  a.add_perform(1, 1);
  a.add_perform(3, 4);
  a.end_para();
  a.start_sect(7, 0);
  a.end_sect();
  a.end_seg();
  // Two distinct pairs plus the argument 1 give 3; the repeated (3, 4) is not counted again.
  EXPECT_EQ(a.fini_goto_prfm_list(1), 3u);
  EXPECT_EQ(proc(5).flags, PF_TRICKLE_REACH);
  // The label lies inside the paragraph that end_para closes, so 5 ends at 6 while 6 gets no end
  // of its own.
  EXPECT_EQ(proc(5).lastProc, 6);
  EXPECT_EQ(proc(6).flags, 0);
  EXPECT_EQ(proc(6).lastProc, NO_PROC);
  EXPECT_EQ(items(proc(6).performList), (V{1, 0}));  // order of first mention
  // Procedure 7 is also the last of the 8 entries, so init_pridx alone already gives this value.
  EXPECT_EQ(proc(7).lastProc, 7);
  // No GO TO and no PERFORM: the shared empty list in both fields; never
  // started: 0 in both.
  EXPECT_EQ(proc(6).gotoList, proc(7).performList);
  EXPECT_EQ(proc(6).gotoList->count, 0);
  EXPECT_EQ(proc(0).gotoList, nullptr);
  EXPECT_EQ(proc(0).performList, nullptr);
}

TEST_F(Collect, EndSegLeavesTheOpenParagraphWithoutLastProc) {
  a.init_pridx(8);
  a.init_goto_prfm_list();
  a.start_sect(4, 0);
  a.start_para(5, 0);
  a.add_goto(1);
  // Freezes the open paragraph's lists but sets no lastProc, neither for it nor for the enclosing
  // section 4.
  a.end_seg();
  EXPECT_EQ(items(proc(5).gotoList), (V{1}));
  a.end_para();  // nothing is open any more: ignored
  a.end_sect();
  EXPECT_EQ(proc(4).lastProc, NO_PROC);
  EXPECT_EQ(proc(5).lastProc, NO_PROC);
}

TEST_F(Collect, AlterPutsNewTargetsFirstAndOldOnesReversed) {
  a.init_pridx(10);
  a.init_goto_prfm_list();
  a.start_para(3, 0);
  a.add_goto(7);
  a.add_goto(8);
  a.add_perform(1, 2);
  a.end_para();
  a.end_seg();
  EXPECT_EQ(a.alter_start_proc(3), 0u);
  a.add_goto(9);
  a.add_goto(8);
  EXPECT_EQ(a.alter_end_proc(), 0xFFFFu);
  // The ALTER adds 9 and 8. Of the old list 7, 8, the 8 is already present, so just 7 is appended.
  EXPECT_EQ(items(proc(3).gotoList), (V{9, 8, 7}));
  EXPECT_EQ(items(proc(3).performList), (V{0}));
  a.fini_goto_prfm_list(0);
  EXPECT_EQ(items(proc(3).gotoList), (V{9, 8, 7}));
}

TEST_F(Collect, PerformsShareNumbersWithPrfmMapAndGrowBeyondFiveHundredTwelve) {
  a.init_pridx(600);
  a.init_goto_prfm_list();
  EXPECT_EQ(a.prfm_map(599, 599), 0u);
  a.start_para(0, 0);
  // (599, 599) already took number 0 through prfm_map, so pair (s, s) gets number s.
  for (uint32_t s = 1; s <= 512; ++s) a.add_perform(s, s);  // numbers 1 .. 512
  a.start_para(1, 0);
  a.add_perform(599, 599);
  a.add_perform(1, 1);
  a.end_seg();
  EXPECT_EQ(a.prfm_map(512, 512), 512u);
  // Numbers 0 to 512 make 513 pairs, plus the argument 2. Looking up (512, 512) again added none.
  EXPECT_EQ(a.fini_goto_prfm_list(2), 515u);
  V expected;
  for (uint16_t n = 1; n <= 512; ++n) expected.push_back(n);
  EXPECT_EQ(items(proc(0).performList), expected);
  EXPECT_EQ(items(proc(1).performList), (V{0, 1}));
  EXPECT_EQ(a.prfm_map(700, 3), 513u);  // still usable after collection
}

TEST_F(Collect, CallsWithNothingCurrentOrOutOfRangeAreIgnored) {
  a.end_para();  // before any table
  a.flag_exitprog();
  a.start_para(0, 1);
  a.init_pridx(4);
  a.start_para(0, 1);  // before init_goto_prfm_list
  a.init_goto_prfm_list();
  a.end_para();
  a.end_sect();
  a.flag_exitprog();
  a.alter_end_proc();
  a.start_para(4, 1);  // not below the procedure count
  a.add_label(0xFFFF, 1);
  a.start_para(2, 0);
  a.add_goto(4);
  a.add_goto(0x10001);  // low 16 bits: 1
  // Procedure 9 is outside the 4-entry table, so the pair gets no number and the total below stays
  // 0.
  a.add_perform(1, 9);
  a.flag_exitprog();
  a.end_para();
  EXPECT_EQ(a.fini_goto_prfm_list(0), 0u);
  // This pointer is also read after the later calls, so the table must stay in place once
  // collection is finished.
  const ProcEntry* t = tables().procTable;
  for (uint16_t p = 0; p < 4; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(t[p].flags, p == 2 ? PF_EXITPROG : 0);
    // end_para gave 2 its own number, and 3 has its value from init_pridx as the last entry.
    EXPECT_EQ(t[p].lastProc, p == 2 ? 2 : p == 3 ? 3 : NO_PROC);
  }
  EXPECT_EQ(items(t[2].gotoList), (V{1}));
  EXPECT_EQ(items(t[2].performList), V{});
  // Once collection is finished, further structure calls change nothing.
  a.start_para(1, 1);
  a.add_perform(1, 1);
  EXPECT_EQ(t[1].flags, 0);
  // A second finish returns 0 rather than the argument 5.
  EXPECT_EQ(a.fini_goto_prfm_list(5), 0u);
}

// The loop numbers 65023 distinct pairs, 0 to 65022. The last has i = 65022 = 254 * 255 + 252,
// hence (252, 254). (300, 300) is new because the loop's values stay below 255.
TEST(CollectDeathTest, TheSixtyFiveThousandTwentyFourthPairEndsTheProcess) {
  const replay::ReplayApi& a = perform_api();
  // The child exits with 7 if the numbering is off and 0 if the extra pair is accepted, so neither
  // can pass for the expected status 1.
  EXPECT_EXIT(
      {
        a.init_pridx(65535);
        a.init_goto_prfm_list();
        a.start_para(0, 0);
        for (uint32_t i = 0; i < 65023; ++i) a.add_perform(i % 255, i / 255);
        if (a.prfm_map(252, 254) != 65022) std::exit(7);  // the last pair numbered
        a.add_perform(300, 300);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "limit is 65023");
}

}  // namespace
}  // namespace vetaid::test
