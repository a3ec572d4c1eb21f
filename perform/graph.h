// The perform graph: which PERFORM range performs which, the merge of
// mutually recursive ranges into component nodes, and the propagation of
// "performing this can end the program" through the graph.
//
// Nodes are numbered: a range node has its range's perform number, the entry
// node has the number RangeCount (the root record of RangeTable), and each
// component node made by resolve_recursive takes the next number above all
// numbers used so far. The slot array `nodes` is indexed by node number, so
// a lookup is one index; when a number does not fit, the array grows to
// floor(3n / 2) slots at once.
//
// Edges live on intrusive circular doubly linked lists, in the style of the
// Linux kernel's list.h: every node heads two lists, its out-list (edges that
// leave it) and its in-list (edges that enter it), and an empty list is a
// head that points at itself. Linking at the front and unlinking from one
// list are constant time. Order contract: a new edge is linked at the front
// of both of its lists, so every walk of a list meets the newest edge first;
// the discovery order of the component search and the postorder follow from
// it.
//
// A node's head carries from = to = the node's own number, so a walk holding
// a position in a node's out-list can read the node's number from the
// position's `from`, also when the position has come back to the head; and
// the head's `out_prev` is the list's last edge. The iterative walks rely on
// this instead of keeping parent links.
//
// Every record of the graph and of its iterators comes from checked_alloc:
// exhausted memory ends the process with a message, and no graph operation
// reports an error to its caller. Every walk is iterative (no recursion), so
// deep chains of performs cannot exhaust the machine stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vetaid.h"

namespace vetaid {

// Allocates `size` bytes with the standard library's allocation. When that
// fails, writes "Error allocating <size> bytes of memory\n" (the size in
// decimal) to standard error and ends the process with exit status 1. Never
// returns null.
void* checked_alloc(size_t size) noexcept;

// Releases storage from checked_alloc (the standard library's release); null
// is ignored. Cannot fail.
void checked_release(void* block) noexcept;

// Ends the process as checked_alloc does when `size` bytes could not be had.
// `size` is 64-bit so that a request too large for the address space is
// reported with its true size.
[[noreturn]] void checked_alloc_failed(uint64_t size) noexcept;

// Test seam: while installed, every block that checked_alloc hands out and
// every block that checked_release returns is reported, so a test can prove
// that each record is released exactly once. Null uninstalls.
struct AllocWatch {
  void (*on_alloc)(void* context, void* block, size_t size);
  void (*on_release)(void* context, void* block);
  void* context;
};
void checked_alloc_watch(const AllocWatch* watch) noexcept;

// The edge, node and graph records are the library's public ones (vetaid.h):
// an edge links out_next, out_prev, in_next, in_prev, then from and to; a
// node is the head of its two lists, then owner, next_member and
// first_member. Every edge is linked in its source's out-list and in its
// target's in-list, except a boundary edge of a merged component: it stays
// linked only in the list of the member node, and the two links of its
// other list are null.
using ::GraphEdge;
using ::GraphNode;
using ::PerformGraph;
using ::NodeIterator;
static_assert(sizeof(void*) != 4 || sizeof(GraphEdge) == 24);
static_assert(offsetof(GraphEdge, out_next) == 0);
static_assert(offsetof(GraphEdge, out_prev) == sizeof(void*));
static_assert(offsetof(GraphEdge, in_next) == 2 * sizeof(void*));
static_assert(offsetof(GraphEdge, in_prev) == 3 * sizeof(void*));
static_assert(offsetof(GraphEdge, from) == 4 * sizeof(void*));
static_assert(offsetof(GraphEdge, to) == 4 * sizeof(void*) + 4);

static_assert(sizeof(void*) != 4 || sizeof(GraphNode) == 36);
static_assert(offsetof(GraphNode, head) == 0);
static_assert(offsetof(GraphNode, owner) == sizeof(GraphEdge));
static_assert(offsetof(GraphNode, next_member) == sizeof(GraphEdge) + sizeof(void*));
static_assert(offsetof(GraphNode, first_member) == sizeof(GraphEdge) + 2 * sizeof(void*));

// The compiler holds only the graph's address. The perform graph always
// uses checked_alloc and checked_release; the slot array comes from
// checked_alloc and is grown with the standard library's reallocation.
static_assert(sizeof(void*) != 4 || sizeof(PerformGraph) == 20);
static_assert(offsetof(PerformGraph, max_node) == 0);
static_assert(offsetof(PerformGraph, capacity) == 4);
static_assert(offsetof(PerformGraph, nodes) == 8);

// Iterators (NodeIterator, vetaid.h): the three routines come first; each
// kind of iterator keeps its own state after them. Every iterator record
// comes from checked_alloc.

// The node in slot n, or null when none exists (n beyond max_node included).
// Cannot fail.
inline GraphNode* graph_node(const PerformGraph* graph, uint32_t n) noexcept {
  return n <= graph->max_node && n < graph->capacity ? graph->nodes[n] : nullptr;
}

// True when position `p` is the head of the node whose out-list it is in.
inline bool graph_is_head(const PerformGraph* graph, const GraphEdge* p) noexcept {
  return p == &graph->nodes[p->from]->head;
}

// A new graph with room for n + 10 nodes and none made; max_node 0.
// Cannot fail (exhausted memory ends the process).
PerformGraph* graph_new(uint32_t n) noexcept;

// Makes node number n valid: max_node becomes n if it was lower, and the slot
// array grows to floor(3n / 2) slots when n does not fit. Cannot fail (a slot
// array that cannot be grown ends the process as checked_alloc does).
void graph_reserve(PerformGraph* graph, uint32_t n) noexcept;

// Makes node n, with both lists empty, in its slot, which must be null and
// below capacity. Cannot fail.
GraphNode* graph_make_node(PerformGraph* graph, uint32_t n) noexcept;

// Makes a node numbered max_node + 1 and returns its number. Cannot fail.
uint32_t graph_append_node(PerformGraph* graph) noexcept;

// Adds the edge from -> to, making both nodes if needed, unless from's
// out-list already holds an edge to `to`. The edge goes to the front of both
// lists. A self-edge is not refused; no caller adds one. Cannot fail.
void graph_add_edge(PerformGraph* graph, uint32_t from, uint32_t to) noexcept;

// graph_add_edge for a caller that knows from's out-list holds no edge to
// `to` (it tracks the targets it linked), which saves the walk of the list.
// Cannot fail.
void graph_add_new_edge(PerformGraph* graph, uint32_t from, uint32_t to) noexcept;

// Iterators. successors: the `to` of each edge of the node's out-list, newest
// first. members: a component node's member chain from first_member along
// next_member. postorder: every node reachable from `start` along out-lists,
// start included, in depth-first postorder with successors taken in out-list
// order; on a graph without reachable cycles every node comes after all of
// its successors. A node that does not exist yields nothing. Cannot fail.
NodeIterator* graph_successors(const PerformGraph* graph, uint32_t node) noexcept;
NodeIterator* graph_members(const PerformGraph* graph, uint32_t component) noexcept;
NodeIterator* graph_postorder(const PerformGraph* graph, uint32_t start) noexcept;

// 1 when the node is a component node (has a member chain), else 0.
// Cannot fail.
int graph_is_component(const PerformGraph* graph, uint32_t node) noexcept;

// Releases every edge (each exactly once, boundary edges of merged
// components included), every node, the slot array and the record.
// Cannot fail.
void graph_free(PerformGraph* graph) noexcept;

// Debug check of the invariants: every list is circular and consistent in
// both directions, each edge sits in its source's out-list and its target's
// in-list (a boundary edge of a merged member only in the member's list), no
// out-list has two edges to one node, and member chains point at their
// owner. Returns false on a broken graph.
bool graph_check(const PerformGraph* graph) noexcept;

// Bit sets over node numbers: (n + 31) / 32 words from checked_alloc, all
// clear; number v is bit v % 32 of word v / 32. Released with checked_release.
uint32_t* bits_new(uint32_t n) noexcept;
inline bool bits_test(const uint32_t* bits, uint32_t v) noexcept { return (bits[v >> 5] >> (v & 31)) & 1u; }
inline void bits_set(uint32_t* bits, uint32_t v) noexcept { bits[v >> 5] |= 1u << (v & 31); }
inline void bits_clear(uint32_t* bits, uint32_t v) noexcept { bits[v >> 5] &= ~(1u << (v & 31)); }

// A singly linked list of 32-bit values, the form in which the component
// search hands its components to the merge. The record and its cells come
// from the standard library's allocation. `release_value` is applied to each
// value when the list is cleared.
struct ValueCell {
  uint32_t value;
  ValueCell* next;  // null in the last cell
};
struct ValueList {
  ValueCell* head;  // null for an empty list
  ValueCell* tail;  // meaningful only while head is not null
  void (*release_value)(uint32_t value) noexcept;
};

// An empty list whose values are released with `release_value` (null: a
// routine that does nothing). Returns null when memory is short.
ValueList* vlist_new(void (*release_value)(uint32_t value) noexcept) noexcept;

// Appends `value`. Returns 1, or 0 when no cell can be had; the list is then
// unchanged.
int vlist_append(ValueList* list, uint32_t value) noexcept;

// Releases every value (first to last) and cell; the list becomes empty.
// Cannot fail.
void vlist_clear(ValueList* list) noexcept;

// vlist_clear, then frees the record; null is ignored. Takes the value form
// so that it can serve as the release routine of a list of lists.
// Cannot fail.
void vlist_dispose(ValueList* list) noexcept;
void vlist_dispose_value(uint32_t list) noexcept;

// The list a value of a list of lists stands for.
inline ValueList* vlist_from_value(uint32_t value) noexcept {
  return reinterpret_cast<ValueList*>(static_cast<uintptr_t>(value));
}

// Tarjan's strongly-connected-components search from `start`, without
// recursion: the components with two or more nodes, each a ValueList of node
// numbers in the order popped (the node reached last first, the root last),
// in the order their roots finished (a component comes before every
// component from which it can be reached). Discovery follows out-list order.
// Only nodes reachable from start are looked at. Cannot fail (exhausted
// memory ends the process).
ValueList* find_components(const PerformGraph* graph, uint32_t start) noexcept;

// Replaces the component `members` by a new component node: every edge
// between a member and an outside node is unlinked from the outside node's
// list and replaced by one edge between the outside node and the component
// node (repeats dropped); edges between members stay. Returns the new node's
// number. Cannot fail.
uint32_t merge_component(PerformGraph* graph, const ValueList* members) noexcept;

}  // namespace vetaid

// The exports of the perform graph are declared in vetaid.h. A null graph
// address is accepted everywhere: the call does nothing (get_graph_size
// returns 0). create_perform_graph links b -> d when a procedure of range b
// performs a perform number whose range is d (d != b); set_goback_pfm_info
// sets buf[node] for every reachable node and every member of a reachable
// component, and leaves other bytes alone.
