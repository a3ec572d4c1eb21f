// Recursion resolution: the component search over the perform graph and the
// merge of each set of mutually recursive ranges into one component node.
#include <cstdlib>

#include "perform/alloc.h"
#include "perform/graph.h"

namespace vetaid {

namespace {

void release_nothing(uint32_t) noexcept {}

// The list cells of the search come from the standard library; a cell that
// cannot be had would silently drop a component and leave a cycle for the
// GOBACK walk, so the search ends the process instead, as checked_alloc does.
ValueList* must_new(void (*release_value)(uint32_t) noexcept) noexcept {
  ValueList* list = vlist_new(release_value);
  if (!list) checked_alloc_failed(sizeof(ValueList));
  return list;
}

void must_append(ValueList* list, uint32_t value) noexcept {
  if (!vlist_append(list, value)) checked_alloc_failed(sizeof(ValueCell));
}

uint32_t value_of(ValueList* list) noexcept { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(list)); }

// The search's working arrays, each for the max_node + 1 node numbers of the
// graph when the search starts.
//
// The path of the depth-first search is kept as a stack of list positions,
// one per node on the path: the position is the node's next edge still to
// walk (its head once all are walked). A position names its node through its
// `from`, and the edge the search last went down along is the position's
// `out_prev`, so returning from a child needs no stored parent.
struct Search {
  const PerformGraph* graph;
  uint32_t* num;           // discovery number; 0 = not yet reached
  uint32_t* low;           // lowest discovery number known reachable
  uint32_t* onStack;       // bit set: on the node stack
  uint32_t* nodeStack;     // reached, not yet in a finished component
  uint32_t nodeTop = 0;    // entries in nodeStack
  GraphEdge** positions;   // path positions, growing down from the end
  uint32_t posTop;         // index of the top position
  uint32_t room;
  uint32_t counter = 0;

  Search(const PerformGraph* g) : graph(g), room(g->max_node + 1) {
    num = static_cast<uint32_t*>(checked_alloc(size_t(room) * sizeof(uint32_t)));
    low = static_cast<uint32_t*>(checked_alloc(size_t(room) * sizeof(uint32_t)));
    for (uint32_t i = 0; i < room; ++i) num[i] = low[i] = 0;
    onStack = bits_new(room);
    nodeStack = static_cast<uint32_t*>(checked_alloc(size_t(room) * sizeof(uint32_t)));
    positions = static_cast<GraphEdge**>(checked_alloc(size_t(room) * sizeof(GraphEdge*)));
    posTop = room;
  }
  ~Search() {
    checked_release(num);
    checked_release(low);
    checked_release(onStack);
    checked_release(nodeStack);
    checked_release(positions);
  }

  // Reaching w: number it, put it on the node stack and its first edge on
  // the path.
  void discover(uint32_t w) noexcept {
    ++counter;
    num[w] = low[w] = counter;
    positions[--posTop] = graph->nodes[w]->head.out_next;
    nodeStack[nodeTop++] = w;
    bits_set(onStack, w);
  }

  // Walks the out-list of the node at the top of the path until it goes down
  // to a new node (and on with that one) or the top node's edges are all
  // walked; returns that node.
  uint32_t walk_edges() noexcept {
    GraphEdge* p = positions[posTop];
    uint32_t v = p->from;
    while (!graph_is_head(graph, p)) {
      positions[posTop] = p->out_next;
      uint32_t w = p->to;
      if (num[w] == 0) {
        discover(w);
      } else if (num[w] < num[v] && bits_test(onStack, w)) {
        if (num[w] < low[v]) low[v] = num[w];
      }
      p = positions[posTop];
      v = p->from;
    }
    return v;
  }

  // v's edges are all walked. If v is the root of a component, everything
  // above it on the node stack (and v) is that component: pop it in that
  // order, the node reached last first and v last, and keep it when it has
  // two nodes or more.
  void finish(uint32_t v, ValueList* result) noexcept {
    if (low[v] != num[v]) return;
    ValueList* component = must_new(release_nothing);
    while (nodeTop > 0 && num[nodeStack[nodeTop - 1]] >= num[v]) {
      uint32_t t = nodeStack[--nodeTop];
      bits_clear(onStack, t);
      must_append(component, t);
    }
    if (component->head && component->head->next) must_append(result, value_of(component));
    else vlist_dispose(component);
  }

  // Back at the node under the top of the path after a child finished: the
  // child is the target of the edge just before the node's saved position.
  void return_to_parent() noexcept {
    GraphEdge* p = positions[posTop];
    uint32_t v = p->from;
    uint32_t c = p->out_prev->to;
    if (low[c] < low[v]) low[v] = low[c];
  }
};

// Bits over node numbers for one merge at a time, all clear between merges:
// the members, and the outside predecessors and successors the new node is
// already linked with. Every edge of the new node is made by its merge, so
// these bits drop the same repeats that graph_add_edge would find by walking
// a list, without the walk (which would cost the square of the component's
// outside neighbours). resolve_recursive makes one set for all its merges:
// made per merge, clearing bits for the whole graph would cost the number of
// nodes per component.
struct MergeMarks {
  uint32_t room;
  uint32_t* inside;
  uint32_t* linkedFrom;
  uint32_t* linkedTo;
  explicit MergeMarks(uint32_t n)
      : room(n), inside(bits_new(n)), linkedFrom(bits_new(n)), linkedTo(bits_new(n)) {}
  ~MergeMarks() {
    checked_release(inside);
    checked_release(linkedFrom);
    checked_release(linkedTo);
  }
};

// merge_component with marks that cover every node number up to the new
// node's; leaves them clear.
uint32_t merge_marked(PerformGraph* graph, const ValueList* members, MergeMarks& marks) noexcept {
  for (const ValueCell* c = members->head; c; c = c->next) bits_set(marks.inside, c->value);
  uint32_t number = graph_append_node(graph);
  GraphNode* component = graph->nodes[number];
  for (const ValueCell* c = members->head; c; c = c->next) {
    GraphNode* m = graph->nodes[c->value];
    // Edges from outside: keep them only in m's in-list, and let the
    // component take one edge from each outside predecessor. Unlinking
    // touches only the out-links, so the in-list walk goes on.
    for (GraphEdge* e = m->head.in_next; e != &m->head; e = e->in_next) {
      if (bits_test(marks.inside, e->from)) continue;
      e->out_prev->out_next = e->out_next;
      e->out_next->out_prev = e->out_prev;
      e->out_next = e->out_prev = nullptr;
      if (!bits_test(marks.linkedFrom, e->from)) {
        bits_set(marks.linkedFrom, e->from);
        graph_add_new_edge(graph, e->from, number);
      }
    }
    // Edges to outside, the same way round.
    for (GraphEdge* e = m->head.out_next; e != &m->head; e = e->out_next) {
      if (bits_test(marks.inside, e->to)) continue;
      e->in_prev->in_next = e->in_next;
      e->in_next->in_prev = e->in_prev;
      e->in_next = e->in_prev = nullptr;
      if (!bits_test(marks.linkedTo, e->to)) {
        bits_set(marks.linkedTo, e->to);
        graph_add_new_edge(graph, number, e->to);
      }
    }
    m->owner = component;
    m->next_member = component->first_member;
    component->first_member = m;
  }
  // The bits set are exactly the members and the new node's neighbours.
  for (const ValueCell* c = members->head; c; c = c->next) bits_clear(marks.inside, c->value);
  for (const GraphEdge* e = component->head.in_next; e != &component->head; e = e->in_next)
    bits_clear(marks.linkedFrom, e->from);
  for (const GraphEdge* e = component->head.out_next; e != &component->head; e = e->out_next)
    bits_clear(marks.linkedTo, e->to);
  return number;
}

}  // namespace

// ---- value lists -----------------------------------------------------------

ValueList* vlist_new(void (*release_value)(uint32_t) noexcept) noexcept {
  auto* list = static_cast<ValueList*>(mem_alloc(sizeof(ValueList)));
  if (!list) return nullptr;
  list->head = list->tail = nullptr;
  list->release_value = release_value ? release_value : release_nothing;
  return list;
}

int vlist_append(ValueList* list, uint32_t value) noexcept {
  auto* cell = static_cast<ValueCell*>(mem_alloc(sizeof(ValueCell)));
  if (!cell) return 0;
  cell->value = value;
  cell->next = nullptr;
  if (list->head) list->tail->next = cell;
  else list->head = cell;
  list->tail = cell;
  return 1;
}

void vlist_clear(ValueList* list) noexcept {
  ValueCell* cell = list->head;
  while (cell) {
    ValueCell* next = cell->next;
    list->release_value(cell->value);
    mem_free(cell);
    cell = next;
  }
  list->head = list->tail = nullptr;
}

void vlist_dispose(ValueList* list) noexcept {
  if (!list) return;
  vlist_clear(list);
  mem_free(list);
}

void vlist_dispose_value(uint32_t list) noexcept { vlist_dispose(vlist_from_value(list)); }

// ---- the search and the merge ----------------------------------------------

ValueList* find_components(const PerformGraph* graph, uint32_t start) noexcept {
  ValueList* result = must_new(vlist_dispose_value);
  if (!graph_node(graph, start)) return result;
  Search search(graph);
  search.discover(start);
  // Each round: the node on top of the path takes the low number of the
  // child it just came back from, walks its remaining edges (going down as
  // far as new nodes lead), and the node whose edges are all walked
  // finishes and leaves the path.
  for (;;) {
    search.return_to_parent();
    uint32_t v = search.walk_edges();
    search.finish(v, result);
    if (++search.posTop == search.room) break;
  }
  return result;
}

uint32_t merge_component(PerformGraph* graph, const ValueList* members) noexcept {
  MergeMarks marks(graph->max_node + 2);
  return merge_marked(graph, members, marks);
}

}  // namespace vetaid

using namespace vetaid;

extern "C" {

void resolve_recursive(PerformGraph* graph, uint32_t start) noexcept {
  if (!graph || !graph_node(graph, start)) return;
  ValueList* components = find_components(graph, start);
  uint32_t count = 0;
  for (const ValueCell* c = components->head; c; c = c->next) ++count;
  if (count) {
    // Each merge adds one node above max_node.
    MergeMarks marks(graph->max_node + count + 2);
    for (const ValueCell* c = components->head; c; c = c->next)
      merge_marked(graph, vlist_from_value(c->value), marks);
  }
  vlist_dispose(components);
}

}  // extern "C"
