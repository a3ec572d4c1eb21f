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
  // postorder hands out every node after all of its successors.
  NodeIterator* order = graph_postorder(graph, start);
  while (order->has_next(order)) {
    uint32_t v = order->next(order);
    buf[v] = 0;
    NodeIterator* succ = graph_successors(graph, v);
    while (succ->has_next(succ)) buf[v] |= buf[succ->next(succ)];
    succ->release(succ);
    if (graph_is_component(graph, v)) {
      // Any member can reach every other, so each member ends with the
      // component's byte: first gather the members' own bits, then hand
      // the result back to them.
      NodeIterator* members = graph_members(graph, v);
      while (members->has_next(members)) {
        uint32_t m = members->next(members);
        buf[m] = 0;
        buf[m] |= range_exit_bit(m);
        buf[v] |= buf[m];
      }
      members->release(members);
      members = graph_members(graph, v);
      while (members->has_next(members)) buf[members->next(members)] = buf[v];
      members->release(members);
    } else {
      buf[v] |= range_exit_bit(v);
    }
  }
  order->release(order);
}

}  // extern "C"
