// The perform graph's own operations on graphs built by hand and on analysis
// results laid out by hand: list order, slot growth, the postorder, the
// component search and merge, the exit bytes, and that disposing a merged
// graph releases every block exactly once (counted through the allocation
// watch; natively LeakSanitizer checks the same).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "perform/analysis.h"
#include "perform/graph.h"

namespace vetaid {
namespace {

using Numbers = std::vector<uint32_t>;

Numbers drain(NodeIterator* it) {
  Numbers out;
  while (it->has_next(it)) out.push_back(it->next(it));
  it->release(it);
  return out;
}

Numbers successors(const PerformGraph* g, uint32_t n) { return drain(graph_successors(g, n)); }
Numbers members(const PerformGraph* g, uint32_t n) { return drain(graph_members(g, n)); }
Numbers postorder(const PerformGraph* g, uint32_t n) { return drain(graph_postorder(g, n)); }

// The sources of a node's in-list, newest first.
Numbers predecessors(const PerformGraph* g, uint32_t n) {
  Numbers out;
  const GraphNode* node = g->nodes[n];
  for (const GraphEdge* e = node->head.in_next; e != &node->head; e = e->in_next) out.push_back(e->from);
  return out;
}

// The edge n -> to in n's out-list, or null.
const GraphEdge* out_edge(const PerformGraph* g, uint32_t n, uint32_t to) {
  const GraphNode* node = g->nodes[n];
  for (const GraphEdge* e = node->head.out_next; e != &node->head; e = e->out_next)
    if (e->to == to) return e;
  return nullptr;
}

Numbers values(const ValueList* l) {
  Numbers out;
  for (const ValueCell* c = l->head; c; c = c->next) out.push_back(c->value);
  return out;
}

std::vector<Numbers> components(const ValueList* l) {
  std::vector<Numbers> out;
  for (const ValueCell* c = l->head; c; c = c->next) out.push_back(values(vlist_from_value(c->value)));
  return out;
}

struct Edge {
  uint32_t from, to;
};

PerformGraph* build(uint32_t n, std::initializer_list<Edge> edges) {
  PerformGraph* g = graph_new(n);
  for (Edge e : edges) graph_add_edge(g, e.from, e.to);
  return g;
}

// Records every block of checked_alloc while installed; a release of a block
// that is not live, or twice, is counted as an error.
struct Watch {
  std::map<void*, size_t> live;
  size_t allocs = 0, releases = 0, errors = 0;
  AllocWatch hooks{
      [](void* c, void* block, size_t size) {
        auto* w = static_cast<Watch*>(c);
        ++w->allocs;
        if (!w->live.emplace(block, size).second) ++w->errors;
      },
      [](void* c, void* block) {
        auto* w = static_cast<Watch*>(c);
        ++w->releases;
        if (w->live.erase(block) != 1) ++w->errors;
      },
      this};
  Watch() { checked_alloc_watch(&hooks); }
  ~Watch() { checked_alloc_watch(nullptr); }
};

// ---- allocation -------------------------------------------------------------

// The message is the last line on standard error (natively the sanitizer's
// allocator notes the refusal first).
TEST(CheckedAllocDeathTest, ExhaustedMemoryEndsTheProcessWithTheMessage) {
  EXPECT_EXIT(checked_alloc(0xF0000000u), ::testing::ExitedWithCode(1),
              "Error allocating 4026531840 bytes of memory\n$");
}

TEST(CheckedAllocDeathTest, SlotArrayThatCannotGrowEndsTheProcess) {
  // The graph stays reachable from a static, so the leak check at exit has
  // nothing to report.
  static PerformGraph* g;
  // 0x28000000 * 3 / 2 slots of 4 bytes: 3.75 GiB, refused by the allocator.
  EXPECT_EXIT(
      {
        g = graph_new(5);
        graph_add_edge(g, 0, 0x28000000u);
      },
      ::testing::ExitedWithCode(1), "Error allocating 4026531840 bytes of memory\n$");
  // A size past the address space is reported as the size asked for.
  EXPECT_EXIT(
      {
        g = graph_new(5);
        graph_reserve(g, 0x7FFFFFFFu);
      },
      ::testing::ExitedWithCode(1), "Error allocating 12884901880 bytes of memory\n$");
}

// ---- nodes, edges, growth ---------------------------------------------------

TEST(GraphSlots, InitialRoomThenGrowthToThreeHalves) {
  PerformGraph* g = graph_new(5);
  EXPECT_EQ(g->capacity, 15u);
  EXPECT_EQ(get_graph_size(g), 1u);
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(g->nodes[i], nullptr);

  // The entry node and the first component nodes fit the initial room.
  graph_add_edge(g, 5, 0);
  for (uint32_t n = 6; n <= 14; ++n) EXPECT_EQ(graph_append_node(g), n);
  EXPECT_EQ(g->capacity, 15u);

  graph_add_edge(g, 0, 30);
  EXPECT_EQ(g->capacity, 45u);
  EXPECT_EQ(get_graph_size(g), 31u);
  for (uint32_t i = 15; i < 45; ++i) EXPECT_EQ(g->nodes[i] != nullptr, i == 30) << i;
  EXPECT_EQ(g->nodes[30]->head.from, 30u);
  EXPECT_EQ(graph_append_node(g), 31u);
  EXPECT_TRUE(graph_check(g));
  graph_free(g);
}

TEST(GraphEdges, NewestFirstInBothListsAndNoRepeats) {
  // after: 0 -> [2, 1]; 1 <- [3, 0]
  PerformGraph* g = build(4, {{0, 1}, {0, 2}, {0, 1}, {3, 1}, {0, 2}});
  EXPECT_EQ(successors(g, 0), (Numbers{2, 1}));
  EXPECT_EQ(predecessors(g, 1), (Numbers{3, 0}));
  EXPECT_EQ(successors(g, 2), Numbers{});
  // The head closes the circle in both directions: its out_prev is the
  // oldest edge, and a position back at the head names the node.
  const GraphNode* zero = g->nodes[0];
  EXPECT_EQ(zero->head.out_prev->to, 1u);
  EXPECT_EQ(zero->head.out_prev->out_next, &zero->head);
  // Nodes exist only once an edge touches them; unknown nodes yield nothing.
  EXPECT_EQ(g->nodes[4], nullptr);
  EXPECT_EQ(successors(g, 4), Numbers{});
  EXPECT_EQ(successors(g, 1000), Numbers{});
  EXPECT_EQ(members(g, 0), Numbers{});
  EXPECT_EQ(graph_is_component(g, 0), 0);
  EXPECT_EQ(graph_is_component(g, 1000), 0);
  EXPECT_TRUE(graph_check(g));
  graph_free(g);
}

TEST(GraphPostorder, SuccessorsFirstInOutListOrder) {
  struct Case {
    const char* what;
    std::initializer_list<Edge> edges;
    uint32_t start;
    Numbers want;
  };
  const Case cases[] = {
      {"diamond", {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, 0, {3, 2, 1, 0}},
      {"lone node", {{0, 1}}, 1, {1}},
      {"only what start reaches", {{0, 1}, {2, 0}, {1, 3}}, 1, {3, 1}},
      // A cycle does not trap the walk; each node comes once.
      {"cycle", {{0, 1}, {1, 2}, {2, 0}, {2, 3}}, 0, {3, 2, 1, 0}},
      {"missing start", {{0, 1}}, 7, {}},
      {"start beyond max_node", {{0, 1}}, 500, {}},
  };
  for (const Case& c : cases) {
    PerformGraph* g = build(4, c.edges);
    EXPECT_EQ(postorder(g, c.start), c.want) << c.what;
    graph_free(g);
  }
}

// ---- value lists ------------------------------------------------------------

Numbers releasedValues;
void note_release(uint32_t v) noexcept { releasedValues.push_back(v); }

TEST(ValueLists, AppendInOrderAndClearReleasesEachValueFirstToLast) {
  ValueList* l = vlist_new(note_release);
  ASSERT_NE(l, nullptr);
  for (uint32_t v : {7u, 3u, 9u}) EXPECT_EQ(vlist_append(l, v), 1);
  EXPECT_EQ(values(l), (Numbers{7, 3, 9}));
  EXPECT_EQ(l->tail->value, 9u);
  releasedValues.clear();
  vlist_clear(l);
  EXPECT_EQ(releasedValues, (Numbers{7, 3, 9}));
  EXPECT_EQ(l->head, nullptr);
  EXPECT_EQ(vlist_append(l, 4), 1);
  EXPECT_EQ(values(l), Numbers{4});
  vlist_dispose(l);

  // Without a routine nothing is called; a list of lists disposes its lists.
  ValueList* outer = vlist_new(vlist_dispose_value);
  ValueList* inner = vlist_new(nullptr);
  vlist_append(inner, 1);
  vlist_append(outer, uint32_t(reinterpret_cast<uintptr_t>(inner)));
  vlist_dispose(outer);
  vlist_dispose(nullptr);
}

// ---- recursion resolution ---------------------------------------------------

// The ranges 0 to 4 with entry node 5: 0 and 1 perform each other, 1 performs
// 2, and 2 and 3 perform each other.
PerformGraph* two_recursive_pairs() { return build(5, {{0, 1}, {1, 0}, {1, 2}, {2, 3}, {3, 2}, {5, 0}}); }

TEST(RecursionResolution, TwoRecursivePairsComponentsInFinishOrder) {
  PerformGraph* g = two_recursive_pairs();
  ValueList* found = find_components(g, 5);
  // Discovery 5, 0, 1, 2, 3; [3, 2] finishes first, then [1, 0]; 5 alone
  // is no component.
  EXPECT_EQ(components(found), (std::vector<Numbers>{{3, 2}, {1, 0}}));
  vlist_dispose(found);
  graph_free(g);
}

TEST(RecursionResolution, TwoRecursivePairsMergedGraph) {
  Watch watch;
  PerformGraph* g = two_recursive_pairs();
  resolve_recursive(g, 5);
  ASSERT_TRUE(graph_check(g));
  EXPECT_EQ(get_graph_size(g), 8u);
  EXPECT_EQ(members(g, 6), (Numbers{2, 3}));
  EXPECT_EQ(members(g, 7), (Numbers{0, 1}));
  for (uint32_t m : {2u, 3u}) EXPECT_EQ(g->nodes[m]->owner, g->nodes[6]);
  for (uint32_t m : {0u, 1u}) EXPECT_EQ(g->nodes[m]->owner, g->nodes[7]);
  EXPECT_EQ(graph_is_component(g, 7), 1);
  EXPECT_EQ(graph_is_component(g, 1), 0);

  // 5 -> 7 -> 6, and nothing else leads into or out of the components.
  EXPECT_EQ(successors(g, 5), Numbers{7});
  EXPECT_EQ(successors(g, 7), Numbers{6});
  EXPECT_EQ(successors(g, 6), Numbers{});
  EXPECT_EQ(predecessors(g, 7), Numbers{5});
  EXPECT_EQ(predecessors(g, 6), Numbers{7});
  // 1 keeps 1 -> 6 (linked only in 1's out-list) and 1 -> 0; 0 keeps the
  // boundary edge 5 -> 0 only in its in-list.
  EXPECT_EQ(successors(g, 1), (Numbers{6, 0}));
  const GraphEdge* boundary = out_edge(g, 1, 6);
  ASSERT_NE(boundary, nullptr);
  EXPECT_EQ(boundary->in_next, nullptr);
  EXPECT_EQ(boundary->in_prev, nullptr);
  EXPECT_EQ(predecessors(g, 0), (Numbers{5, 1}));
  EXPECT_EQ(g->nodes[0]->head.in_next->out_next, nullptr);
  // Edges between members stay linked both ways.
  EXPECT_EQ(successors(g, 2), Numbers{3});
  EXPECT_EQ(predecessors(g, 2), (Numbers{3, 1}));

  EXPECT_EQ(postorder(g, 5), (Numbers{6, 7, 5}));
  // A second resolution finds nothing more.
  resolve_recursive(g, 5);
  EXPECT_EQ(get_graph_size(g), 8u);

  graph_free(g);
  EXPECT_EQ(watch.errors, 0u);
  EXPECT_TRUE(watch.live.empty());
  EXPECT_EQ(watch.allocs, watch.releases);
}

TEST(RecursionResolution, AcyclicGraphAndUnreachableCycleStayAsTheyAre) {
  PerformGraph* g = build(6, {{6, 0}, {0, 3}, {6, 3}, {1, 2}, {2, 1}, {4, 5}, {5, 4}, {3, 4}});
  // 6 reaches 0, 3, 4 and 5; the cycle 1 <-> 2 is out of reach.
  resolve_recursive(g, 6);
  EXPECT_EQ(get_graph_size(g), 8u);
  EXPECT_EQ(members(g, 7), (Numbers{4, 5}));
  EXPECT_EQ(g->nodes[1]->owner, nullptr);
  EXPECT_EQ(g->nodes[2]->owner, nullptr);
  EXPECT_EQ(successors(g, 1), Numbers{2});
  EXPECT_EQ(successors(g, 2), Numbers{1});
  EXPECT_TRUE(graph_check(g));
  graph_free(g);

  PerformGraph* acyclic = build(4, {{4, 0}, {0, 1}, {0, 2}, {1, 3}, {2, 3}});
  resolve_recursive(acyclic, 4);
  EXPECT_EQ(get_graph_size(acyclic), 5u);
  EXPECT_TRUE(graph_check(acyclic));
  graph_free(acyclic);
}

TEST(RecursionResolution, SharedOutsideNeighboursGetOneEdgeEach) {
  Watch watch;
  // 0, 1, 2 perform one another round; 5 performs 0 and 1, 6 performs 1
  // and 2; 0 and 2 both perform 7.
  PerformGraph* g = build(8, {{9, 5}, {9, 6}, {5, 0}, {5, 1}, {6, 1}, {6, 2}, {0, 1}, {1, 2}, {2, 0},
                              {0, 7}, {2, 7}});
  resolve_recursive(g, 9);
  ASSERT_TRUE(graph_check(g));
  ASSERT_EQ(get_graph_size(g), 11u);
  Numbers in = predecessors(g, 10);
  std::sort(in.begin(), in.end());
  EXPECT_EQ(in, (Numbers{5, 6}));
  EXPECT_EQ(successors(g, 10), Numbers{7});
  EXPECT_EQ(successors(g, 5), Numbers{10});
  EXPECT_EQ(successors(g, 6), Numbers{10});
  EXPECT_EQ(predecessors(g, 7), Numbers{10});
  graph_free(g);
  EXPECT_EQ(watch.errors, 0u);
  EXPECT_TRUE(watch.live.empty());
}

TEST(RecursionResolution, NestedComponentsLinkTheirComponentNodes) {
  Watch watch;
  // Three rings: {0, 1} performs {2, 3}, which performs {4, 5}; a leaf 6
  // under {4, 5}. The inner components finish first. The graph starts with
  // 10 slots, so the third merge grows the slot array under way.
  PerformGraph* g = build(0, {{7, 0}, {0, 1}, {1, 0}, {1, 2}, {2, 3}, {3, 2}, {3, 4}, {4, 5}, {5, 4},
                              {5, 6}, {0, 4}});
  ValueList* found = find_components(g, 7);
  EXPECT_EQ(components(found), (std::vector<Numbers>{{5, 4}, {3, 2}, {1, 0}}));
  vlist_dispose(found);
  resolve_recursive(g, 7);
  ASSERT_TRUE(graph_check(g));
  // 8 = {4, 5}, 9 = {2, 3}, 10 = {0, 1}.
  EXPECT_EQ(get_graph_size(g), 11u);
  EXPECT_EQ(g->capacity, 15u);
  EXPECT_EQ(successors(g, 8), Numbers{6});
  EXPECT_EQ(successors(g, 9), Numbers{8});
  Numbers top = successors(g, 10);
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (Numbers{8, 9}));
  EXPECT_EQ(successors(g, 7), Numbers{10});
  EXPECT_EQ(postorder(g, 7), (Numbers{6, 8, 9, 10, 7}));
  graph_free(g);
  EXPECT_EQ(watch.errors, 0u);
  EXPECT_TRUE(watch.live.empty());
}

// Everything a walk of the graph can read, per node: its out-list targets
// and in-list sources in list order (a boundary edge linked only in this
// list marked by adding 1000), owner and member chain.
std::vector<Numbers> whole(const PerformGraph* g) {
  std::vector<Numbers> out;
  auto number = [](const GraphNode* n) { return n ? n->head.from : 0xFFFFFFFFu; };
  for (uint32_t n = 0; n <= g->max_node; ++n) {
    const GraphNode* node = g->nodes[n];
    Numbers row;
    if (node) {
      for (const GraphEdge* e = node->head.out_next; e != &node->head; e = e->out_next)
        row.push_back(e->to + (e->in_next ? 0 : 1000));
      row.push_back(0xFFFFFFFEu);
      for (const GraphEdge* e = node->head.in_next; e != &node->head; e = e->in_next)
        row.push_back(e->from + (e->out_next ? 0 : 1000));
      row.push_back(number(node->owner));
      for (const GraphNode* m = node->first_member; m; m = m->next_member) row.push_back(number(m));
    }
    out.push_back(row);
  }
  return out;
}

TEST(RecursionResolution, SameGraphAsMergingEveryComponentWithEveryListWalked) {
  // resolve_recursive passes over the lists of members that have no edge
  // to or from another component; merge_component walks every list. The
  // cases: an unreached node performing a member whose other edges are all
  // inside (8 -> 1), a ring whose inner members have only inside edges,
  // nested components with an unreached cycle, and a mesh of 40 nodes
  // with unreached ones; each resolved twice.
  struct Case {
    uint32_t start;
    std::vector<Edge> edges;
  };
  std::vector<Case> cases = {
      {9, {{9, 0}, {0, 1}, {1, 2}, {2, 0}, {8, 1}}},
      {5, {{5, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 0}, {3, 4}}},
      {7, {{7, 0}, {0, 1}, {1, 0}, {1, 2}, {2, 3}, {3, 2}, {3, 4}, {4, 5}, {5, 4}, {5, 6}, {0, 4}, {8, 9}, {9, 8}, {9, 3}}},
  };
  // The start is an entry node, which nothing performs, as in the compiler's
  // graphs.
  Case mesh{40, {{40, 0}, {40, 7}}};
  uint32_t seed = 12345;
  for (int i = 0; i < 100; ++i) {
    seed = seed * 1103515245u + 12345u;
    uint32_t a = (seed >> 8) % 40;
    seed = seed * 1103515245u + 12345u;
    uint32_t b = (seed >> 8) % 40;
    if (a != b) mesh.edges.push_back({a, b});
  }
  cases.push_back(mesh);
  for (const Case& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + ", " + std::to_string(c.edges.size()) + " edges");
    PerformGraph* fast = graph_new(0);
    PerformGraph* literal = graph_new(0);
    for (Edge e : c.edges) {
      graph_add_edge(fast, e.from, e.to);
      graph_add_edge(literal, e.from, e.to);
    }
    for (int round = 0; round < 2; ++round) {
      resolve_recursive(fast, c.start);
      ValueList* found = find_components(literal, c.start);
      for (const ValueCell* cell = found->head; cell; cell = cell->next)
        merge_component(literal, vlist_from_value(cell->value));
      vlist_dispose(found);
      ASSERT_TRUE(graph_check(fast));
      EXPECT_EQ(whole(fast), whole(literal)) << "round " << round;
    }
    graph_free(fast);
    graph_free(literal);
  }
}

// ---- building from analysis results laid out by hand ------------------------

// Stands in for analyse_performs: RangeCount ranges, range r made of
// procedure r alone, with the given perform lists and flags, every range its
// own (no groups), PerformSet in the given dense order. Restores the empty
// state afterwards.
class HandAnalysis : public ::testing::Test {
 protected:
  void lay_out(uint16_t ranges, std::vector<Numbers> performs, std::vector<uint16_t> flags,
               std::initializer_list<uint16_t> performSet) {
    RangeCount = ranges;
    procCount = ranges;
    RangeTable = static_cast<PerformRange*>(std::calloc(ranges + 1u, sizeof(PerformRange)));
    ProcTable = static_cast<ProcEntry*>(std::calloc(ranges, sizeof(ProcEntry)));
    for (uint16_t r = 0; r < ranges; ++r) {
      RangeTable[r].procList = list({r});
      RangeTable[r].rangeNo = r;
      ProcTable[r].performList = list(r < performs.size() ? performs[r] : Numbers{});
      ProcTable[r].flags = r < flags.size() ? flags[r] : 0;
    }
    PerformSet = iset_new(ranges);
    for (uint16_t r : performSet) iset_insert(PerformSet, r);
    performPhase = PerformPhase::Analysed;
  }
  void TearDown() override {
    for (uint32_t r = 0; RangeTable && r <= RangeCount; ++r) std::free(RangeTable[r].procList);
    for (uint32_t p = 0; ProcTable && p < procCount; ++p) std::free(ProcTable[p].performList);
    std::free(RangeTable);
    std::free(ProcTable);
    iset_free(PerformSet);
    RangeTable = nullptr;
    ProcTable = nullptr;
    PerformSet = nullptr;
    RangeCount = 0;
    procCount = 0;
    performPhase = PerformPhase::Idle;
  }
  static IndexList* list(const Numbers& items) {
    auto* l = static_cast<IndexList*>(std::malloc(2 * (items.size() + 1)));
    l->count = uint16_t(items.size());
    for (size_t i = 0; i < items.size(); ++i) l->items[i] = uint16_t(items[i]);
    return l;
  }
  static std::vector<unsigned char> entries(std::initializer_list<uint16_t> performNos) {
    std::vector<unsigned char> records(performNos.size() * ENTRY_RECORD_SIZE, 0xCC);
    uint32_t i = 0;
    for (uint16_t x : performNos) entry_set_perform_no(records.data(), i++, x);
    return records;
  }
  // The two recursive pairs through create_perform_graph: PerformSet 3, 2, 1, 0
  // is handed out 0 first, so the edges come in the order 0 -> 1, 1 -> 0,
  // 1 -> 2, 2 -> 3, 3 -> 2; range 4 performs nothing.
  PerformGraph* two_recursive_pairs(std::vector<uint16_t> flags) {
    lay_out(5, {{1}, {0, 2}, {3, 2}, {2}}, flags, {3, 2, 1, 0, 4});
    PerformGraph* g = create_perform_graph();
    std::vector<unsigned char> records = entries({0, 0});
    EXPECT_EQ(add_entry_points(g, records.data(), 2), 5u);
    return g;
  }
};

TEST_F(HandAnalysis, GraphOfWhoPerformsWhomThenEntryNode) {
  Watch watch;
  PerformGraph* g = two_recursive_pairs({});
  ASSERT_TRUE(graph_check(g));
  EXPECT_EQ(g->capacity, 15u);
  EXPECT_EQ(successors(g, 0), Numbers{1});
  EXPECT_EQ(successors(g, 1), (Numbers{2, 0}));
  EXPECT_EQ(successors(g, 3), Numbers{2});
  EXPECT_EQ(predecessors(g, 2), (Numbers{3, 1}));
  // Two records naming range 0 give one edge; range 4 performs only itself
  // (nothing here) and has no node.
  EXPECT_EQ(successors(g, 5), Numbers{0});
  EXPECT_EQ(g->nodes[4], nullptr);
  EXPECT_EQ(get_graph_size(g), 6u);
  ASSERT_NE(RangeTable[5].procList, nullptr);
  EXPECT_EQ(RangeTable[5].procList->count, 0);
  EXPECT_NE(RangeTable[5].procList, &EMPTY_LIST);

  resolve_recursive(g, 5);
  EXPECT_EQ(get_graph_size(g), 8u);
  EXPECT_EQ(successors(g, 5), Numbers{7});
  dispose_graph(g);
  EXPECT_EQ(watch.errors, 0u);
  EXPECT_TRUE(watch.live.empty());
}

TEST_F(HandAnalysis, ExitBytesThroughTheComponents) {
  struct Case {
    const char* what;
    std::vector<uint16_t> flags;
    std::map<uint32_t, unsigned> want;  // node -> byte; others keep 0xAA
  };
  const uint16_t EXIT = PF_EXITPROG, OTHER = PF_REACHED | PF_PFMBEG | PF_PFMEND | PF_TRICKLE_REACH;
  const Case cases[] = {
      {"exit in range 3", {0, 0, 0, EXIT}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {5, 1}, {6, 1}, {7, 1}}},
      {"exit in range 0", {EXIT}, {{0, 1}, {1, 1}, {2, 0}, {3, 0}, {5, 1}, {6, 0}, {7, 1}}},
      {"other flags only", {OTHER, OTHER, OTHER, OTHER}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {5, 0}, {6, 0}, {7, 0}}},
      // Range 4 is out of reach: its own exit does not count.
      {"exit out of reach", {0, 0, 0, 0, EXIT}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {5, 0}, {6, 0}, {7, 0}}},
  };
  for (const Case& c : cases) {
    PerformGraph* g = two_recursive_pairs(c.flags);
    resolve_recursive(g, 5);
    ASSERT_EQ(get_graph_size(g), 8u);
    for (int pass = 0; pass < 2; ++pass) {  // the call may be repeated
      unsigned char buf[8];
      std::memset(buf, 0xAA, sizeof buf);
      set_goback_pfm_info(g, 5, buf);
      for (uint32_t n = 0; n < 8; ++n) {
        auto it = c.want.find(n);
        EXPECT_EQ(buf[n], it == c.want.end() ? 0xAAu : it->second) << c.what << ", node " << n;
      }
    }
    dispose_graph(g);
    TearDown();
  }
}

TEST_F(HandAnalysis, GroupMembersStandForTheirLeader) {
  // Perform number 2 belongs to the group led by 1: range 0 performing 1
  // and 2 gets one edge, and 1 performing its own member gets none.
  lay_out(3, {{1, 2}, {2}}, {}, {1, 0});
  RangeTable[2].rangeNo = 1;
  PerformGraph* g = create_perform_graph();
  EXPECT_EQ(successors(g, 0), Numbers{1});
  EXPECT_EQ(successors(g, 1), Numbers{});
  EXPECT_EQ(get_graph_size(g), 2u);
  EXPECT_TRUE(graph_check(g));
  dispose_graph(g);
}

TEST_F(HandAnalysis, WithoutAnalysisResultsTheGraphIsEmpty) {
  PerformGraph* g = create_perform_graph();
  EXPECT_EQ(get_graph_size(g), 1u);
  EXPECT_EQ(g->nodes[0], nullptr);
  std::vector<unsigned char> records = entries({0});
  EXPECT_EQ(add_entry_points(g, records.data(), 1), 0u);
  EXPECT_EQ(get_graph_size(g), 1u);
  dispose_graph(g);

  // An empty PerformSet gives no nodes, and the room still follows RangeCount.
  lay_out(3, {{1}, {2}}, {}, {});
  g = create_perform_graph();
  EXPECT_EQ(get_graph_size(g), 1u);
  EXPECT_EQ(g->capacity, 13u);
  dispose_graph(g);
}

}  // namespace
}  // namespace vetaid
