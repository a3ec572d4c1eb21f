// The result queries: draining PerformSet, record copies, list and label
// reads, the in-place tables, and queries that name no record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/perform/perform_api.h"

namespace vetaid::test {
namespace {

// Three disjoint ranges and one group: PERFORM 2 THRU 3 and 3 overlap.
// PerformSet ends as the ranges in no group (last processed first), then
// the leader.
const char* const PROGRAM = R"(
init_pridx 8
init_goto_prfm_list
start_para 0 0
add_perform 5 5
add_perform 2 3
add_perform 3 3
add_perform 6 6
flag_exitprog
end_para
start_para 1 0
end_para
start_para 2 0
end_para
start_para 3 1
end_para
start_para 4 0
end_para
start_para 5 0
add_goto 7
end_para
start_para 6 0
end_para
start_para 7 0
end_para
end_seg
fini_goto_prfm_list 1
entry 0
)";

class Results : public ::testing::Test {
 protected:
  const replay::ReplayApi& a = perform_api();
  Collected c;
  void SetUp() override {
    c = collect(PROGRAM);
    ASSERT_EQ(a.analyse_performs(c.records.data(), c.count(), 0, nullptr), 1u);
  }
  void TearDown() override { a.perform_analysis_fini(); }
};

TEST_F(Results, TablesAreHandedOutInPlaceAndStayPut) {
  Tables t = tables();
  ASSERT_NE(t.performSet, nullptr);
  ASSERT_NE(t.rangeTable, nullptr);
  ASSERT_NE(t.procTable, nullptr);
  Tables again = tables();
  EXPECT_EQ(again.performSet, t.performSet);
  EXPECT_EQ(again.rangeTable, t.rangeTable);
  EXPECT_EQ(again.procTable, t.procTable);
  EXPECT_EQ(t.performSet->capacity, 5);
}

TEST_F(Results, DrainingPerformSetTakesTheLastMemberFirst) {
  Tables t = tables();
  std::vector<uint16_t> dense(t.performSet->items, t.performSet->items + t.performSet->size);
  ASSERT_EQ(dense, (std::vector<uint16_t>{4, 0, 3, 1}));
  std::vector<uint32_t> drained;
  while (!a.perform_set_is_empty()) drained.push_back(a.perform_set_choose_one_deleting());
  EXPECT_EQ(drained, (std::vector<uint32_t>{1, 3, 0, 4}));
  EXPECT_EQ(a.perform_set_is_empty(), 1u);
  // Draining an empty set does not wrap its size.
  EXPECT_EQ(a.perform_set_choose_one_deleting(), 0xFFFFu);
  EXPECT_EQ(t.performSet->size, 0);
}

TEST_F(Results, RecordCopiesAndListReads) {
  Tables t = tables();
  for (uint32_t r = 0; r <= 5; ++r) {
    unsigned char area[16];
    a.get_perform_info(r, area);
    EXPECT_EQ(std::memcmp(area, &t.rangeTable[r], 16), 0) << r;
  }
  for (uint32_t p = 0; p < 8; ++p) {
    unsigned char area[12];
    a.get_proct_info(p, area);
    EXPECT_EQ(std::memcmp(area, &t.procTable[p], 12), 0) << p;
  }
  ProcEntry p0;
  a.get_proct_info(0, &p0);
  EXPECT_EQ(p0.flags, PF_EXITPROG | PF_PFMBEG | PF_REACHED | PF_TRICKLE_OUT);

  // A range in no group: 5 THRU 5 reaches 7 by its GO TO; ascending list,
  // its label number in the record itself.
  PerformRange r0;
  a.get_perform_info(0, &r0);
  EXPECT_EQ(r0.labels, 5u);
  EXPECT_EQ(a.get_perform_count(0), 2u);
  EXPECT_EQ(a.get_perform_range(0, 0), 5u);
  EXPECT_EQ(a.get_perform_range(0, 1), 7u);
  EXPECT_EQ(a.get_perform_label(0, 0), 0u);  // not a group leader

  // The group is led by 2 THRU 3: 3 THRU 3 was flagged by the main pass and
  // 2 THRU 3 only by the completing pass, so it stands last in the work
  // list. Its slice holds its own start label, then 3 THRU 3's.
  PerformRange leader;
  a.get_perform_info(1, &leader);
  EXPECT_EQ(leader.rangeNo, 1);
  EXPECT_EQ(leader.memberCount, 2);
  EXPECT_EQ(a.get_perform_count(1), 2u);
  EXPECT_EQ(a.get_perform_range(1, 0), 2u);
  EXPECT_EQ(a.get_perform_range(1, 1), 3u);
  ASSERT_NE(leader.labelSlice, nullptr);
  EXPECT_EQ(leader.labelSlice, t.rangeTable[1].labelSlice);
  EXPECT_EQ(a.get_perform_label(1, 0), leader.labelSlice[0]);
  EXPECT_EQ(a.get_perform_label(1, 0), 2u);
  EXPECT_EQ(a.get_perform_label(1, 1), 3u);
  PerformRange member;
  a.get_perform_info(2, &member);
  EXPECT_EQ(member.rangeNo, 1);
  EXPECT_EQ(member.start_idx, 1);
  EXPECT_EQ(member.end_idx, 0);  // it ends where the leader ends
  EXPECT_EQ(a.get_perform_count(2), 0u);  // its list went to the leader
}

TEST_F(Results, RootRecordReadsAsAnEmptyRangeOnceTheGraphHasItsEntry) {
  if (!a.create_perform_graph || !a.add_entry_points || !a.dispose_graph) GTEST_SKIP() << "no perform graph";
  EXPECT_EQ(a.get_perform_count(5), 0u);  // nothing there yet
  PerformGraph* graph = a.create_perform_graph();
  EXPECT_EQ(a.add_entry_points(graph, c.records.data(), c.count()), 5u);
  EXPECT_NE(tables().rangeTable[5].procList, nullptr);
  EXPECT_EQ(a.get_perform_count(5), 0u);
  a.dispose_graph(graph);
}

TEST_F(Results, QueriesOutsideTheTablesReadAsEmpty) {
  unsigned char area[16];
  std::memset(area, 0xEE, sizeof area);
  a.get_perform_info(6, area);  // beyond the root record
  for (unsigned char b : area) EXPECT_EQ(b, 0);
  std::memset(area, 0xEE, sizeof area);
  a.get_proct_info(8, area);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(area[i], 0);
  EXPECT_EQ(area[12], 0xEE);  // only 12 bytes are written
  EXPECT_EQ(a.get_perform_count(99), 0u);
  EXPECT_EQ(a.get_perform_range(0, 2), 0xFFFFu);
  EXPECT_EQ(a.get_perform_label(1, 2), 0u);  // beyond the leader's members
  EXPECT_EQ(a.get_perform_label(2, 0), 0u);  // a member holds no slice
}

TEST(ResultsReleased, QueriesAfterTheReleaseTouchNothing) {
  const replay::ReplayApi& a = perform_api();
  Collected c = collect(PROGRAM);
  a.analyse_performs(c.records.data(), c.count(), 0, nullptr);
  a.perform_analysis_fini();
  a.perform_analysis_fini();  // twice is harmless
  EXPECT_EQ(a.perform_set_is_empty(), 1u);
  EXPECT_EQ(a.perform_set_choose_one_deleting(), 0xFFFFu);
  EXPECT_EQ(a.get_perform_count(0), 0u);
  unsigned char area[16] = {1};
  a.get_perform_info(0, area);
  EXPECT_EQ(area[0], 0);
  Tables t = tables();
  EXPECT_EQ(t.performSet, nullptr);
}

}  // namespace
}  // namespace vetaid::test
