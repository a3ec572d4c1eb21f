// GOBACK propagation: per node of the perform graph, whether performing it
// can reach a procedure that exits the program.
#include "perform/analysis.h"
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

#if defined(__GNUC__)
#define PREFETCH(address) __builtin_prefetch(address)
#else
#define PREFETCH(address) ((void)(address))
#endif

// Starts fetching what range_exit_bit(r) will read: the range's record, its
// procedure list and its first procedure's record, each stage for a member
// further ahead so that the one before it has arrived. Cannot fail.
void prefetch_exit_bit(const uint32_t* members, uint32_t count, uint32_t i) noexcept {
  constexpr uint32_t RECORD = 12, LIST = 6, PROC = 3;
  if (!RangeTable || !ProcTable) return;
  if (i + RECORD < count && members[i + RECORD] <= RangeCount) PREFETCH(&RangeTable[members[i + RECORD]]);
  if (i + LIST < count && members[i + LIST] <= RangeCount) PREFETCH(RangeTable[members[i + LIST]].procList);
  if (i + PROC < count && members[i + PROC] <= RangeCount) {
    const IndexList* procs = RangeTable[members[i + PROC]].procList;
    if (ilist_count(procs) && procs->items[0] < procCount) PREFETCH(&ProcTable[procs->items[0]]);
  }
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
  // postorder hands out every node after all of its successors. The
  // successors and members are read straight from the node's lists, as
  // their iterators would hand them out, without an iterator record and two
  // indirect calls for each.
  NodeIterator* order = graph_postorder(graph, start);
  // A component's member numbers; no node is a member twice.
  auto* chain = static_cast<uint32_t*>(checked_alloc((size_t(graph->max_node) + 1) * sizeof(uint32_t)));
  while (order->has_next(order)) {
    uint32_t v = order->next(order);
    const GraphNode* node = graph->nodes[v];
    // Zeroed first, so that the byte reads as the original walk's running
    // value even if v were among its own successors.
    buf[v] = 0;
    unsigned char byte = 0;
    for (const GraphEdge* e = node->head.out_next; e != &node->head; e = e->out_next) byte |= buf[e->to];
    if (node->first_member) {
      // Any member can reach every other, so each member ends with the
      // component's byte: first gather the members' own bits, then hand
      // the result back to them. The chain is copied out first so that the
      // reads of each member's range can be started well ahead.
      uint32_t count = 0;
      for (const GraphNode* m = node->first_member; m; m = m->next_member) chain[count++] = m->head.from;
      for (uint32_t i = 0; i < count; ++i) {
        prefetch_exit_bit(chain, count, i);
        unsigned char own = range_exit_bit(chain[i]);
        buf[chain[i]] = own;
        byte |= own;
      }
      for (uint32_t i = 0; i < count; ++i) buf[chain[i]] = byte;
    } else {
      byte |= range_exit_bit(v);
    }
    buf[v] = byte;
  }
  checked_release(chain);
  order->release(order);
}

}  // extern "C"
