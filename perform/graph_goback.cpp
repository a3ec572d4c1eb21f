// GOBACK propagation: per node of the perform graph, whether performing it
// can reach a procedure that exits the program.
#include "perform/analysis.h"
#include "perform/alloc.h"
#include "perform/graph.h"

namespace vetaid {

namespace {

// PF_EXITPROG of the OR of the flags of range r's own procedures; 0 for a
// number that names no record of the analysis held now.
unsigned char range_exit_bit(uint32_t r) noexcept {
  if (!RangeTable || !ProcTable || r > RangeCount) return 0;
  const IndexList* procs = RangeTable[r].procList;
  uint16_t flags = 0;
  for (uint32_t i = 0; i < ilist_count(procs); ++i) {
    uint16_t p = procs->items[i];
    if (p < procCount) flags |= ProcTable[p].flags;
  }
  return (flags & PF_EXITPROG) ? 1 : 0;
}

}  // namespace

}  // namespace vetaid

using namespace vetaid;

extern "C" {

void set_goback_pfm_info(PerformGraph* graph, uint32_t start, unsigned char* buf) noexcept {
  // A start node that does not exist has no byte within the compiler's
  // buffer, which get_graph_size sized.
  if (!graph || !buf || !graph_node(graph, start)) return;
  // After resolve_recursive the reachable graph has no cycle, so the
  // postorder hands out every node after all of its successors. A node's
  // successors and members are read from its lists in place, in the order
  // their iterators would hand them out: an iterator each is a block from
  // the heap per node, which cost more than the walk on a large graph
  // (under Wine a block costs over 100 ns).
  NodeIterator* order = graph_postorder(graph, start);
  while (order->has_next(order)) {
    uint32_t v = order->next(order);
    const GraphNode* node = graph->nodes[v];
    buf[v] = 0;
    for (const GraphEdge* e = node->head.out_next; e != &node->head; e = e->out_next) buf[v] |= buf[e->to];
    if (node->first_member) {
      // Any member can reach every other, so each member ends with the
      // component's byte: first gather the members' own bits, then hand
      // the result back to them.
      for (const GraphNode* m = node->first_member; m; m = m->next_member) {
        uint32_t n = m->head.from;
        buf[n] = range_exit_bit(n);
        buf[v] |= buf[n];
      }
      for (const GraphNode* m = node->first_member; m; m = m->next_member) buf[m->head.from] = buf[v];
    } else {
      buf[v] |= range_exit_bit(v);
    }
  }
  order->release(order);
}

}  // extern "C"
