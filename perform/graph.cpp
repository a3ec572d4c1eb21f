// The perform graph's records, iterators and exports (building from the
// analysis results, the entry node, the size and the release).
#include "perform/graph.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "perform/analysis.h"
#include "perform/alloc.h"

namespace vetaid {

namespace {

const AllocWatch* allocWatch = nullptr;

// The storage of a graph's node and edge records: slabs from checked_alloc,
// taken from front to back and released all at once by graph_free. Records
// made one after the other lie side by side, and disposal costs one release
// per slab instead of one per record. The graph record itself is the first
// member of its store, so its layout is the one the compiler reads.
struct GraphSlab {
  GraphSlab* next;  // the slab taken before this one, or null
};

struct GraphStore {
  PerformGraph graph;
  GraphSlab* slabs;     // the newest slab first
  unsigned char* free;  // next free byte of the newest slab
  unsigned char* end;   // end of the newest slab
  size_t nextSlab;      // bytes of the next slab
};

constexpr size_t SLAB_MIN = 1024;
constexpr size_t SLAB_MAX = size_t(1) << 20;
constexpr size_t RECORD_ALIGN = alignof(GraphNode) > alignof(GraphEdge) ? alignof(GraphNode) : alignof(GraphEdge);
static_assert(sizeof(GraphSlab) % RECORD_ALIGN == 0);

GraphStore* store_of(PerformGraph* graph) noexcept { return reinterpret_cast<GraphStore*>(graph); }

// A record of `size` bytes from the graph's slabs. Cannot fail (exhausted
// memory ends the process).
void* graph_record(PerformGraph* graph, size_t size) noexcept {
  GraphStore* store = store_of(graph);
  size = (size + RECORD_ALIGN - 1) & ~(RECORD_ALIGN - 1);
  if (size_t(store->end - store->free) < size) {
    size_t bytes = store->nextSlab;
    if (bytes < sizeof(GraphSlab) + size) bytes = sizeof(GraphSlab) + size;
    auto* slab = static_cast<GraphSlab*>(checked_alloc(bytes));
    slab->next = store->slabs;
    store->slabs = slab;
    store->free = reinterpret_cast<unsigned char*>(slab) + sizeof(GraphSlab);
    store->end = reinterpret_cast<unsigned char*>(slab) + bytes;
    if (store->nextSlab < SLAB_MAX) store->nextSlab *= 2;
  }
  void* record = store->free;
  store->free += size;
  return record;
}

// ---- iterators -----------------------------------------------------------

// Successors: the current position in the node's out-list; the walk is over
// when it is back at the head.
struct SuccessorIterator {
  NodeIterator base;
  const GraphEdge* position;
  const GraphEdge* node;
};

int successors_has_next(NodeIterator* it) noexcept {
  auto* s = reinterpret_cast<SuccessorIterator*>(it);
  return s->position != s->node;
}

uint32_t successors_next(NodeIterator* it) noexcept {
  auto* s = reinterpret_cast<SuccessorIterator*>(it);
  uint32_t to = s->position->to;
  s->position = s->position->out_next;
  return to;
}

void iterator_release(NodeIterator* it) noexcept { checked_release(it); }

// Members: the current member of the chain, null at its end.
struct MemberIterator {
  NodeIterator base;
  const GraphNode* current;
};

int members_has_next(NodeIterator* it) noexcept {
  return reinterpret_cast<MemberIterator*>(it)->current != nullptr;
}

uint32_t members_next(NodeIterator* it) noexcept {
  auto* m = reinterpret_cast<MemberIterator*>(it);
  uint32_t n = m->current->head.from;
  m->current = m->current->next_member;
  return n;
}

// Postorder: the whole sequence is computed when the iterator is made, into
// the one array that also held the walk's stack of list positions.
union PostorderSlot {
  uint32_t node;         // output, growing from the front
  GraphEdge* position;   // stack, growing down from the back
};

struct PostorderIterator {
  NodeIterator base;
  const PerformGraph* graph;
  uint32_t pos;
  uint32_t end;
  uint32_t step;
  PostorderSlot slots[];
};

int postorder_has_next(NodeIterator* it) noexcept {
  auto* p = reinterpret_cast<PostorderIterator*>(it);
  return p->pos != p->end;
}

uint32_t postorder_next(NodeIterator* it) noexcept {
  auto* p = reinterpret_cast<PostorderIterator*>(it);
  uint32_t n = p->slots[p->pos].node;
  p->pos += p->step;
  return n;
}

// Links `e` at the front of from's out-list and of to's in-list.
void link_front(GraphNode* from, GraphNode* to, GraphEdge* e) noexcept {
  e->out_prev = &from->head;
  e->out_next = from->head.out_next;
  from->head.out_next->out_prev = e;
  from->head.out_next = e;
  e->in_prev = &to->head;
  e->in_next = to->head.in_next;
  to->head.in_next->in_prev = e;
  to->head.in_next = e;
}

// A growing array of 32-bit words from checked_alloc. Cannot fail.
struct WordBuffer {
  uint32_t* data = nullptr;
  uint32_t size = 0;
  uint32_t room = 0;
  ~WordBuffer() { checked_release(data); }
  void push(uint32_t v) noexcept {
    if (size == room) grow();
    data[size++] = v;
  }
  void grow() noexcept {
    uint64_t more = room ? uint64_t(room) * 2 : 4096;
    uint64_t bytes = more * sizeof(uint32_t);
    if (more > UINT32_MAX || bytes > SIZE_MAX) checked_alloc_failed(bytes);
    auto* grown = static_cast<uint32_t*>(checked_alloc(size_t(bytes)));
    if (size) std::memcpy(grown, data, size_t(size) * sizeof(uint32_t));
    checked_release(data);
    data = grown;
    room = uint32_t(more);
  }
};

// The ranges each procedure performs: the rangeNo of every perform number
// on its list that names a record, in list order, all procedures in table
// order in one array. It is made in one pass in table order, which reads
// the procedures' records and perform lists in the order in which they were
// collected and lie in memory; the gathering by range then finds a
// procedure's targets in two small arrays instead of in its record, its
// list and the records of the ranges it performs, three cache misses on a
// large program. Cannot fail (exhausted memory ends the process).
struct PerformedRanges {
  uint32_t* start = nullptr;  // procCount + 1 offsets into `ranges`
  uint16_t* ranges = nullptr;

  PerformedRanges() noexcept {
    start = static_cast<uint32_t*>(checked_alloc((size_t(procCount) + 1) * sizeof(uint32_t)));
    uint32_t total = 0;
    for (uint32_t c = 0; c < procCount; ++c) {
      start[c] = total;
      total += ilist_count(ProcTable[c].performList);
    }
    start[procCount] = total;
    ranges = static_cast<uint16_t*>(checked_alloc((size_t(total) + 1) * sizeof(uint16_t)));
    uint32_t k = 0;
    for (uint32_t c = 0; c < procCount; ++c) {
      start[c] = k;
      const IndexList* performs = ProcTable[c].performList;
      for (uint32_t j = 0; j < ilist_count(performs); ++j) {
        uint16_t x = performs->items[j];
        if (x < RangeCount) ranges[k++] = RangeTable[x].rangeNo;
      }
    }
    start[procCount] = k;
  }
  ~PerformedRanges() {
    checked_release(start);
    checked_release(ranges);
  }
};

// The edges b -> d of range b, in the order graph_add_edge would add them
// (each target once, where a procedure of b first performs it), appended to
// `edges` as b << 16 | d. `linked` holds the targets already taken for b and
// is left clear.
void gather_range_edges(uint16_t b, const PerformedRanges& performed, uint32_t* linked, WordBuffer& edges) noexcept {
  const IndexList* procs = RangeTable[b].procList;
  uint32_t first = edges.size;
  for (uint32_t i = 0; i < ilist_count(procs); ++i) {
    uint16_t c = procs->items[i];
    if (c >= procCount) continue;
    for (uint32_t k = performed.start[c]; k < performed.start[c + 1]; ++k) {
      uint16_t d = performed.ranges[k];
      if (d == b || bits_test(linked, d)) continue;
      bits_set(linked, d);
      edges.push(uint32_t(b) << 16 | d);
    }
  }
  for (uint32_t i = first; i < edges.size; ++i) bits_clear(linked, edges.data[i] & 0xFFFF);
}

// Makes the graph of the gathered edges, as adding them one by one in order
// with graph_add_edge would. The nodes are made first, in number order, so
// that their records lie together in the heap instead of between the edges
// of whichever range first touched them; a range's edges then lie together
// too. Every later walk (the search, the merges, the postorder, the release)
// goes through less memory.
void link_gathered(PerformGraph* graph, const WordBuffer& edges) noexcept {
  if (edges.size == 0) return;
  uint32_t top = 0;
  for (uint32_t i = 0; i < edges.size; ++i) {
    uint32_t b = edges.data[i] >> 16, d = edges.data[i] & 0xFFFF;
    uint32_t m = b > d ? b : d;
    if (m > top) top = m;
  }
  graph_reserve(graph, top);
  uint32_t* exists = bits_new(top + 1);
  for (uint32_t i = 0; i < edges.size; ++i) {
    bits_set(exists, edges.data[i] >> 16);
    bits_set(exists, edges.data[i] & 0xFFFF);
  }
  for (uint32_t n = 0; n <= top; ++n)
    if (bits_test(exists, n) && !graph->nodes[n]) graph_make_node(graph, n);
  checked_release(exists);
  for (uint32_t i = 0; i < edges.size; ++i) {
    uint32_t b = edges.data[i] >> 16, d = edges.data[i] & 0xFFFF;
    auto* e = static_cast<GraphEdge*>(graph_record(graph, sizeof(GraphEdge)));
    e->from = b;
    e->to = d;
    link_front(graph->nodes[b], graph->nodes[d], e);
  }
}

}  // namespace

// ---- allocation ------------------------------------------------------------

void checked_alloc_failed(uint64_t size) noexcept { mem_fail_bytes(size); }

void* checked_alloc(size_t size) noexcept {
  void* block = mem_alloc(size);
  if (!block) checked_alloc_failed(size);
  if (allocWatch) allocWatch->on_alloc(allocWatch->context, block, size);
  return block;
}

void checked_release(void* block) noexcept {
  if (!block) return;
  if (allocWatch) allocWatch->on_release(allocWatch->context, block);
  mem_free(block);
}

void checked_alloc_watch(const AllocWatch* watch) noexcept { allocWatch = watch; }

uint32_t* bits_new(uint32_t n) noexcept {
  size_t words = (size_t(n) + 31) / 32;
  auto* bits = static_cast<uint32_t*>(checked_alloc(words * sizeof(uint32_t)));
  std::memset(bits, 0, words * sizeof(uint32_t));
  return bits;
}

// ---- the graph -------------------------------------------------------------

PerformGraph* graph_new(uint32_t n) noexcept {
  auto* store = static_cast<GraphStore*>(checked_alloc(sizeof(GraphStore)));
  PerformGraph* graph = &store->graph;
  store->slabs = nullptr;
  store->free = store->end = nullptr;
  // The first slab holds about a node and an edge per range; the later ones
  // double up to a megabyte.
  uint64_t guess = (uint64_t(n) + 10) * (sizeof(GraphNode) + sizeof(GraphEdge));
  store->nextSlab = guess < SLAB_MIN ? SLAB_MIN : guess > SLAB_MAX ? SLAB_MAX : size_t(guess);
  graph->alloc = checked_alloc;
  graph->release = checked_release;
  graph->max_node = 0;
  uint64_t slots = uint64_t(n) + 10;
  uint64_t bytes = slots * sizeof(GraphNode*);
  if (bytes > SIZE_MAX) checked_alloc_failed(bytes);
  graph->capacity = uint32_t(slots);
  graph->nodes = static_cast<GraphNode**>(checked_alloc(size_t(bytes)));
  std::memset(graph->nodes, 0, size_t(bytes));
  return graph;
}

void graph_reserve(PerformGraph* graph, uint32_t n) noexcept {
  if (n <= graph->max_node) return;
  graph->max_node = n;
  if (n < graph->capacity) return;
  uint64_t slots = uint64_t(n) * 3 / 2;
  uint64_t bytes = slots * sizeof(GraphNode*);
  if (slots > UINT32_MAX || bytes > SIZE_MAX) checked_alloc_failed(bytes);
  auto* grown = static_cast<GraphNode**>(mem_realloc(graph->nodes, size_t(bytes)));
  if (!grown) checked_alloc_failed(bytes);
  // The watch sees the array as one block; tell it the block moved.
  if (allocWatch && grown != graph->nodes) {
    allocWatch->on_release(allocWatch->context, graph->nodes);
    allocWatch->on_alloc(allocWatch->context, grown, size_t(bytes));
  }
  std::memset(grown + graph->capacity, 0, size_t(slots - graph->capacity) * sizeof(GraphNode*));
  graph->nodes = grown;
  graph->capacity = uint32_t(slots);
}

GraphNode* graph_make_node(PerformGraph* graph, uint32_t n) noexcept {
  PERFORM_ASSERT(n < graph->capacity && !graph->nodes[n], "node slot taken or beyond the slot array");
  auto* node = static_cast<GraphNode*>(graph_record(graph, sizeof(GraphNode)));
  node->head.out_next = node->head.out_prev = &node->head;
  node->head.in_next = node->head.in_prev = &node->head;
  node->head.from = node->head.to = n;
  node->owner = node->next_member = node->first_member = nullptr;
  graph->nodes[n] = node;
  return node;
}

uint32_t graph_append_node(PerformGraph* graph) noexcept {
  uint32_t n = graph->max_node + 1;
  graph_reserve(graph, n);
  graph_make_node(graph, n);
  return n;
}

void graph_add_edge(PerformGraph* graph, uint32_t from, uint32_t to) noexcept {
  graph_reserve(graph, from > to ? from : to);
  if (const GraphNode* source = graph->nodes[from]) {
    for (const GraphEdge* e = source->head.out_next; e != &source->head; e = e->out_next)
      if (e->to == to) return;
  }
  graph_add_new_edge(graph, from, to);
}

void graph_add_new_edge(PerformGraph* graph, uint32_t from, uint32_t to) noexcept {
  graph_reserve(graph, from > to ? from : to);
  GraphNode* source = graph->nodes[from];
  if (!source) source = graph_make_node(graph, from);
  GraphNode* target = graph->nodes[to];
  if (!target) target = graph_make_node(graph, to);
  auto* e = static_cast<GraphEdge*>(graph_record(graph, sizeof(GraphEdge)));
  e->from = from;
  e->to = to;
  link_front(source, target, e);
}

NodeIterator* graph_successors(const PerformGraph* graph, uint32_t node) noexcept {
  auto* it = static_cast<SuccessorIterator*>(checked_alloc(sizeof(SuccessorIterator)));
  it->base = {successors_has_next, successors_next, iterator_release};
  const GraphNode* n = graph_node(graph, node);
  it->node = n ? &n->head : nullptr;
  it->position = n ? n->head.out_next : nullptr;
  return &it->base;
}

NodeIterator* graph_members(const PerformGraph* graph, uint32_t component) noexcept {
  auto* it = static_cast<MemberIterator*>(checked_alloc(sizeof(MemberIterator)));
  it->base = {members_has_next, members_next, iterator_release};
  const GraphNode* n = graph_node(graph, component);
  it->current = n ? n->first_member : nullptr;
  return &it->base;
}

NodeIterator* graph_postorder(const PerformGraph* graph, uint32_t start) noexcept {
  uint32_t room = graph->max_node + 1;
  auto* it = static_cast<PostorderIterator*>(
      checked_alloc(sizeof(PostorderIterator) + size_t(room) * sizeof(PostorderSlot)));
  it->base = {postorder_has_next, postorder_next, iterator_release};
  it->graph = graph;
  it->pos = 0;
  it->step = 1;
  uint32_t out = 0;
  const GraphNode* s = graph_node(graph, start);
  if (s) {
    uint32_t* marked = bits_new(room);
    // Each marked node is either in the output or has its one position on
    // the stack, so output and stack together fit the room of all nodes.
    uint32_t top = room;
    it->slots[--top].position = s->head.out_next;
    bits_set(marked, start);
    while (top < room) {
      GraphEdge* p = it->slots[top].position;
      if (graph_is_head(graph, p)) {
        // Every successor of p->from is done: it follows them.
        it->slots[out++].node = p->from;
        ++top;
        continue;
      }
      it->slots[top].position = p->out_next;
      uint32_t w = p->to;
      if (!bits_test(marked, w)) {
        bits_set(marked, w);
        it->slots[--top].position = graph->nodes[w]->head.out_next;
      }
    }
    checked_release(marked);
  }
  it->end = out;
  return &it->base;
}

int graph_is_component(const PerformGraph* graph, uint32_t node) noexcept {
  const GraphNode* n = graph_node(graph, node);
  return n && n->first_member ? 1 : 0;
}

void graph_free(PerformGraph* graph) noexcept {
  // Every node and edge, boundary edges of merged components included, lies
  // in the slabs.
  GraphStore* store = store_of(graph);
  for (GraphSlab* slab = store->slabs; slab;) {
    GraphSlab* next = slab->next;
    checked_release(slab);
    slab = next;
  }
  checked_release(graph->nodes);
  checked_release(store);
}

bool graph_check(const PerformGraph* graph) noexcept {
  if (graph->max_node >= graph->capacity) return false;
  uint32_t* seen = bits_new(graph->max_node + 1);
  bool ok = true;
  for (uint32_t n = 0; n <= graph->max_node && ok; ++n) {
    const GraphNode* node = graph->nodes[n];
    if (!node) continue;
    const GraphEdge* head = &node->head;
    if (head->from != n || head->to != n) ok = false;
    // Out-list: consistent links, edges from n, one edge per target; each
    // edge is in its target's in-list, or is a boundary edge of a member.
    for (const GraphEdge* e = head->out_next; ok && e != head; e = e->out_next) {
      if (!e->out_next || e->out_next->out_prev != e || e->from != n || e->to > graph->max_node ||
          !graph->nodes[e->to] || bits_test(seen, e->to)) {
        ok = false;
        break;
      }
      bits_set(seen, e->to);
      if (e->in_next) {
        ok = e->in_next->in_prev == e && e->in_prev && e->in_prev->in_next == e;
      } else {
        ok = !e->in_prev && node->owner;
      }
    }
    for (const GraphEdge* e = head->out_next; e && e != head; e = e->out_next) bits_clear(seen, e->to);
    // In-list: consistent links, edges to n; each is in its source's
    // out-list, or is a boundary edge entering a member.
    for (const GraphEdge* e = head->in_next; ok && e != head; e = e->in_next) {
      if (!e->in_next || e->in_next->in_prev != e || e->to != n || e->from > graph->max_node ||
          !graph->nodes[e->from]) {
        ok = false;
        break;
      }
      if (e->out_next) {
        ok = e->out_next->out_prev == e && e->out_prev && e->out_prev->out_next == e;
      } else {
        ok = !e->out_prev && node->owner;
      }
    }
    // Member chain: every member names this node as its owner.
    uint32_t steps = 0;
    for (const GraphNode* m = node->first_member; ok && m; m = m->next_member)
      if (m->owner != node || ++steps > graph->max_node) ok = false;
  }
  checked_release(seen);
  return ok;
}

}  // namespace vetaid

using namespace vetaid;

extern "C" {

PerformGraph* create_perform_graph() noexcept {
  bool analysed = performPhase == PerformPhase::Analysed && PerformSet && RangeTable && ProcTable;
  if (!analysed) return graph_new(RangeCount);
  PerformGraph* graph = graph_new(iset_capacity(PerformSet));
  // A range's targets, for the duplicate check: one bit per 16-bit number.
  uint32_t* linked = bits_new(0x10000);
  WordBuffer edges;
  {
    PerformedRanges performed;
    iset_iter_begin(PerformSet);
    uint16_t b;
    while (iset_iter_next(PerformSet, &b))
      if (b < RangeCount) gather_range_edges(b, performed, linked, edges);
  }
  checked_release(linked);
  link_gathered(graph, edges);
  return graph;
}

uint32_t add_entry_points(PerformGraph* graph, const void* records, uint32_t count) noexcept {
  uint32_t e = RangeCount;
  if (!graph || !records || count == 0 || !RangeTable) return e;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t x = entry_perform_no(records, i);
    // A perform number that names no record is not the analysis's.
    if (x < RangeCount) graph_add_edge(graph, e, RangeTable[x].rangeNo);
  }
  // The root record gets its own list (a repeated call replaces it), so that
  // the entry node's procedures read like those of any range.
  auto* list = static_cast<IndexList*>(mem_alloc(sizeof(IndexList)));
  if (!list) checked_alloc_failed(sizeof(IndexList));
  list->count = 0;
  ilist_free(RangeTable[e].procList);
  RangeTable[e].procList = list;
  return e;
}

uint32_t get_graph_size(const PerformGraph* graph) noexcept { return graph ? graph->max_node + 1 : 0; }

void dispose_graph(PerformGraph* graph) noexcept {
  if (graph) graph_free(graph);
}

}  // extern "C"
