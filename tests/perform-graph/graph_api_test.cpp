// The perform graph's exports as the compiler calls them after an analysis
// (vetaid.dll under Wine; natively the linked functions): the graph read in
// place after the merges, calls with a null graph or no entry point, and
// programs of 60,000 ranges walked on a thread with a 1 MiB stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "perform/graph.h"
#include "tests/perform/perform_api.h"

namespace vetaid::test {
namespace {

using Numbers = std::vector<uint32_t>;

Numbers out_list(const PerformGraph* g, uint32_t n) {
  Numbers out;
  const GraphNode* node = g->nodes[n];
  for (const GraphEdge* e = node->head.out_next; e != &node->head; e = e->out_next) out.push_back(e->to);
  return out;
}

Numbers in_list(const PerformGraph* g, uint32_t n) {
  Numbers out;
  const GraphNode* node = g->nodes[n];
  for (const GraphEdge* e = node->head.in_next; e != &node->head; e = e->in_next) out.push_back(e->from);
  return out;
}

Numbers member_chain(const PerformGraph* g, uint32_t n) {
  Numbers out;
  for (const GraphNode* m = g->nodes[n]->first_member; m; m = m->next_member) out.push_back(m->head.from);
  return out;
}

#ifdef _WIN32
DWORD WINAPI run_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return 0;
}
#else
void* run_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return nullptr;
}
#endif

// Runs `body` on a new thread whose stack is 1 MiB, the Windows default, so
// that a walk that recursed per node would overflow it.
void on_small_stack(const std::function<void()>& body) {
  constexpr size_t STACK = 1 << 20;
#ifdef _WIN32
  HANDLE thread = CreateThread(nullptr, STACK, run_body, const_cast<std::function<void()>*>(&body),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
#else
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, STACK);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run_body, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
#endif
}

class GraphExports : public ::testing::Test {
 protected:
  const replay::ReplayApi& a = perform_api();
  Collected c;
  PerformGraph* g = nullptr;

  void analyse(const std::string& script) {
    c = collect(script);
    a.analyse_performs(c.records.data(), c.count(), 0, nullptr);
  }
  void build() {
    g = static_cast<PerformGraph*>(a.create_perform_graph());
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override {
    a.dispose_graph(g);
    a.perform_analysis_fini();
  }
};

// Paragraphs that cannot be fallen into, each performing single paragraphs:
// 0 performs 1; 1 and 2 perform each other, 2 performs 3; 3 and 4 perform
// each other. Perform numbers: (1,1) 0, (2,2) 1, (3,3) 2, (4,4) 3; the entry
// point's range (0,4) gets 4. EXIT marks where flag_exitprog goes.
std::string recursive_program(int exitIn) {
  const char* body[] = {"add_perform 1 1", "add_perform 2 2", "add_perform 1 1\nadd_perform 3 3",
                        "add_perform 4 4", "add_perform 3 3"};
  std::string s = "init_pridx 5\ninit_goto_prfm_list\n";
  for (int p = 0; p < 5; ++p) {
    s += "start_para " + std::to_string(p) + " 0\n" + body[p] + "\n";
    if (p == exitIn) s += "flag_exitprog\n";
    s += "end_para\n";
  }
  return s + "end_seg\nfini_goto_prfm_list 1\nentry 0\n";
}

TEST_F(GraphExports, MutualRecursionMergedAndExitBytesShared) {
  struct Case {
    int exitIn;           // paragraph with the exit, -1 for none
    unsigned char want[8];  // bytes of nodes 0 to 7
  };
  // Ranges 0 = {1}, 1 = {2}, 2 = {3}, 3 = {4}, 4 = {0}; entry node 5;
  // component 6 = {2, 3} (inner, finished first), 7 = {0, 1}.
  const Case cases[] = {
      {3, {1, 1, 1, 1, 1, 1, 1, 1}},
      {1, {1, 1, 0, 0, 1, 1, 0, 1}},
      {-1, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    analyse(recursive_program(k.exitIn));
    build();
    EXPECT_EQ(a.add_entry_points(g, c.records.data(), c.count()), 5u);
    EXPECT_EQ(a.get_graph_size(g), 6u);
    a.resolve_recursive(g, 5);
    ASSERT_EQ(a.get_graph_size(g), 8u);
    EXPECT_EQ(member_chain(g, 6), (Numbers{2, 3}));
    EXPECT_EQ(member_chain(g, 7), (Numbers{0, 1}));
    EXPECT_EQ(out_list(g, 5), Numbers{4});
    EXPECT_EQ(out_list(g, 4), Numbers{7});
    EXPECT_EQ(out_list(g, 7), Numbers{6});
    EXPECT_EQ(out_list(g, 6), Numbers{});
    EXPECT_EQ(in_list(g, 6), Numbers{7});
    std::vector<unsigned char> buf(8 + 1, 0xEE);
    a.set_goback_pfm_info(g, 5, buf.data());
    EXPECT_EQ(std::memcmp(buf.data(), k.want, 8), 0) << "exit in paragraph " << k.exitIn;
    EXPECT_EQ(buf[8], 0xEE);  // nothing past the graph's size
    // The root record's empty list reads like a range's.
    EXPECT_EQ(a.get_perform_count(5), 0u);
    TearDown();
    g = nullptr;
  }
}

TEST_F(GraphExports, NullGraphAndNoEntryPointChangeNothing) {
  unsigned char buf[16];
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(a.get_graph_size(nullptr), 0u);
  a.dispose_graph(nullptr);
  a.resolve_recursive(nullptr, 5);
  a.set_goback_pfm_info(nullptr, 5, buf);

  analyse(recursive_program(3));
  EXPECT_EQ(a.add_entry_points(nullptr, c.records.data(), 1), 5u);
  build();
  // Count 0 adds no entry node: the walks from it find nothing, and no byte
  // is written (the entry node's would lie past the graph's size).
  EXPECT_EQ(a.add_entry_points(g, c.records.data(), 0), 5u);
  EXPECT_EQ(a.get_graph_size(g), 5u);
  a.resolve_recursive(g, 5);
  EXPECT_EQ(a.get_graph_size(g), 5u);
  a.set_goback_pfm_info(g, 5, buf);
  a.set_goback_pfm_info(g, 5, nullptr);
  for (unsigned char b : buf) EXPECT_EQ(b, 0xEE);
  // A start node far past the graph's size.
  a.resolve_recursive(g, 100000);
  a.set_goback_pfm_info(g, 100000, buf);
  for (unsigned char b : buf) EXPECT_EQ(b, 0xEE);
  EXPECT_EQ(a.get_graph_size(g), 5u);
}

// 60,001 paragraphs, none fallen into: paragraph i performs paragraph i + 1,
// and with `cycle` the last performs paragraph 1 again, closing a cycle
// through 60,000 ranges. The single-paragraph ranges are numbered first, in
// a shuffled order (the perform map is a search tree that is never
// rebalanced: numbering them in source order would make it a list);
// `range[p]` is the range of paragraph p. The entry point's range is then
// 60,000 (paragraph 0) and the entry node 60,001.
constexpr uint32_t PARAS = 60001;

std::vector<uint32_t> collect_long_program(const replay::ReplayApi& a, bool cycle, uint32_t exitPara) {
  a.init_pridx(PARAS);
  a.init_goto_prfm_list();
  std::vector<uint32_t> order;
  for (uint32_t p = 1; p < PARAS; ++p) order.push_back(p);
  std::shuffle(order.begin(), order.end(), std::mt19937(20261222));
  std::vector<uint32_t> range(PARAS, 0xFFFFFFFF);
  for (uint32_t p : order) range[p] = a.prfm_map(p, p);
  for (uint32_t p = 0; p < PARAS; ++p) {
    a.start_para(p, 0);
    if (p + 1 < PARAS) a.add_perform(p + 1, p + 1);
    else if (cycle) a.add_perform(1, 1);
    if (p == exitPara) a.flag_exitprog();
    a.end_para();
  }
  a.end_seg();
  EXPECT_EQ(a.fini_goto_prfm_list(1), PARAS);
  return range;
}

TEST_F(GraphExports, ChainOfSixtyThousandRangesOnASmallStack) {
  on_small_stack([&] {
    std::vector<uint32_t> range = collect_long_program(a, false, PARAS - 1);
    std::vector<unsigned char> records(ENTRY_RECORD_SIZE, 0);
    ASSERT_EQ(a.analyse_performs(records.data(), 1, 0, nullptr), 0u);
    build();
    uint32_t entry = a.add_entry_points(g, records.data(), 1);
    ASSERT_EQ(entry, PARAS);
    a.resolve_recursive(g, entry);
    ASSERT_EQ(a.get_graph_size(g), PARAS + 1);
    EXPECT_EQ(out_list(g, entry), Numbers{PARAS - 1});
    EXPECT_EQ(out_list(g, PARAS - 1), Numbers{range[1]});
    EXPECT_EQ(out_list(g, range[1000]), Numbers{range[1001]});
    EXPECT_EQ(out_list(g, range[PARAS - 1]), Numbers{});
    std::vector<unsigned char> buf(PARAS + 1, 0xEE);
    a.set_goback_pfm_info(g, entry, buf.data());
    // The exit at the far end reaches every range before it.
    for (uint32_t n = 0; n <= PARAS; ++n)
      if (buf[n] != 1) FAIL() << "node " << n << " has " << int(buf[n]);
  });
}

TEST_F(GraphExports, CycleThroughSixtyThousandRangesOnASmallStack) {
  on_small_stack([&] {
    std::vector<uint32_t> range = collect_long_program(a, true, 30000);
    std::vector<unsigned char> records(ENTRY_RECORD_SIZE, 0);
    ASSERT_EQ(a.analyse_performs(records.data(), 1, 0, nullptr), 0u);
    build();
    uint32_t entry = a.add_entry_points(g, records.data(), 1);
    a.resolve_recursive(g, entry);
    // One component node for the whole cycle.
    const uint32_t component = PARAS + 1;
    ASSERT_EQ(a.get_graph_size(g), component + 1);
    Numbers chain = member_chain(g, component);
    ASSERT_EQ(chain.size(), 60000u);
    // The root (paragraph 1's range, reached first) heads the chain; then
    // the rest in the order they were reached.
    for (uint32_t i = 0; i < chain.size(); ++i)
      if (chain[i] != range[i + 1]) FAIL() << "member " << i << " is " << chain[i];
    EXPECT_EQ(out_list(g, entry), Numbers{PARAS - 1});
    EXPECT_EQ(out_list(g, PARAS - 1), Numbers{component});
    EXPECT_EQ(in_list(g, component), Numbers{PARAS - 1});
    EXPECT_EQ(out_list(g, component), Numbers{});
    std::vector<unsigned char> buf(component + 1, 0xEE);
    a.set_goback_pfm_info(g, entry, buf.data());
    for (uint32_t n = 0; n <= component; ++n)
      if (buf[n] != 1) FAIL() << "node " << n << " has " << int(buf[n]);
  });
}

}  // namespace
}  // namespace vetaid::test
