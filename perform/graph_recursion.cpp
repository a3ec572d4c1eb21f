// Recursion resolution: the component search over the perform graph and the
// merge of each set of mutually recursive ranges into one component node.
#include <cstdlib>
#include <cstring>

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

// What the component search saw of the edges between components, for
// resolve_recursive's merges: a member with no edge to or from another
// component needs none of its lists walked by its merge, since every edge
// on them stays inside. On a program whose ranges nearly all form one
// component (every edge inside it) the walks of the in-lists, whose edges
// lie all over memory, were most of the merge.
//
// An edge u -> w that the search walks joins two components exactly when w
// has already left the node stack (it finished in a component of its own),
// or, for the edge the search went down, when w left the stack as it
// finished: a node still on the stack is in the component of every node
// that reaches it from the path. The counts hold for the merges that
// follow: a merge only replaces an edge between components by another one
// (to or from the new node). They miss edges the search never walks: those
// from nodes it did not reach, and those left only in a member's in-list by
// an earlier merge, which only reached members of earlier components hold;
// `complete` is false when either may exist, and then nothing is skipped.
struct Crossings {
  uint32_t* in;     // per node number: walked edges entering from another component
  uint32_t* out;    // per node number: walked edges leaving to another component
  uint32_t room;    // node numbers counted: max_node + 1 when the search started
  bool complete;    // every edge entering a reached node was walked
  explicit Crossings(uint32_t n) noexcept
      : in(static_cast<uint32_t*>(checked_alloc(size_t(n) * sizeof(uint32_t)))),
        out(static_cast<uint32_t*>(checked_alloc(size_t(n) * sizeof(uint32_t)))),
        room(n),
        complete(true) {
    std::memset(in, 0, size_t(n) * sizeof(uint32_t));
    std::memset(out, 0, size_t(n) * sizeof(uint32_t));
  }
  ~Crossings() {
    checked_release(in);
    checked_release(out);
  }
  // Whether member m's merge must walk its in-list, its out-list.
  bool walk_in(uint32_t m) const noexcept { return !complete || m >= room || in[m] != 0; }
  bool walk_out(uint32_t m) const noexcept { return !complete || m >= room || out[m] != 0; }
};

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
  Crossings* crossings;    // counted when not null

  Search(const PerformGraph* g, Crossings* c) : graph(g), room(g->max_node + 1), crossings(c) {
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
    const GraphNode* node = graph->nodes[w];
    if (crossings && node->owner) crossings->complete = false;  // a member of an earlier component
    positions[--posTop] = node->head.out_next;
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
      } else if (bits_test(onStack, w)) {
        if (num[w] < num[v] && num[w] < low[v]) low[v] = num[w];
      } else if (crossings) {
        cross(v, w);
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
  // The first call, with the start alone on the path, finds the start's own
  // head before its position, and so c == v, which is on the stack.
  void return_to_parent() noexcept {
    GraphEdge* p = positions[posTop];
    uint32_t v = p->from;
    uint32_t c = p->out_prev->to;
    if (low[c] < low[v]) low[v] = low[c];
    if (crossings && !bits_test(onStack, c)) cross(v, c);
  }

  void cross(uint32_t from, uint32_t to) noexcept {
    ++crossings->out[from];
    ++crossings->in[to];
  }

  // After the search: an unreached node with edges may have some into
  // reached nodes that the counts miss.
  void check_unreached() noexcept {
    for (uint32_t n = 0; n < room && crossings->complete; ++n) {
      const GraphNode* node = graph->nodes[n];
      if (node && num[n] == 0 && node->head.out_next != &node->head) crossings->complete = false;
    }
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
// node's; leaves them clear. With `crossings` (null: walk every list), the
// lists that hold no edge to or from another component are not walked:
// every edge on them is between members, which the walk would pass over.
uint32_t merge_marked(PerformGraph* graph, const ValueList* members, MergeMarks& marks,
                      const Crossings* crossings = nullptr) noexcept {
  for (const ValueCell* c = members->head; c; c = c->next) bits_set(marks.inside, c->value);
  uint32_t number = graph_append_node(graph);
  GraphNode* component = graph->nodes[number];
  for (const ValueCell* c = members->head; c; c = c->next) {
    GraphNode* m = graph->nodes[c->value];
    // Edges from outside: keep them only in m's in-list, and let the
    // component take one edge from each outside predecessor. Unlinking
    // touches only the out-links, so the in-list walk goes on.
    bool walkIn = !crossings || crossings->walk_in(c->value);
    bool walkOut = !crossings || crossings->walk_out(c->value);
    for (GraphEdge* e = walkIn ? m->head.in_next : &m->head; e != &m->head; e = e->in_next) {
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
    for (GraphEdge* e = walkOut ? m->head.out_next : &m->head; e != &m->head; e = e->out_next) {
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

namespace {

// find_components, counting the edges between components into `crossings`
// when it is not null.
ValueList* find_components_counted(const PerformGraph* graph, uint32_t start, Crossings* crossings) noexcept {
  ValueList* result = must_new(vlist_dispose_value);
  if (!graph_node(graph, start)) return result;
  Search search(graph, crossings);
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
  if (crossings) search.check_unreached();
  return result;
}

}  // namespace

ValueList* find_components(const PerformGraph* graph, uint32_t start) noexcept {
  return find_components_counted(graph, start, nullptr);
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
  Crossings crossings(graph->max_node + 1);
  ValueList* components = find_components_counted(graph, start, &crossings);
  uint32_t count = 0;
  for (const ValueCell* c = components->head; c; c = c->next) ++count;
  if (count) {
    // Each merge adds one node above max_node.
    MergeMarks marks(graph->max_node + count + 2);
    for (const ValueCell* c = components->head; c; c = c->next)
      merge_marked(graph, vlist_from_value(c->value), marks, &crossings);
  }
  vlist_dispose(components);
}

}  // extern "C"
