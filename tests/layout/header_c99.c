/* vetaid.h compiles as C99 (this file is built with -std=c99
 * -pedantic-errors) and lays its records out as the library does: a wrong
 * offset makes an array of negative size and stops the build. */
#include "vetaid.h"

#define LAYOUT(name, condition) typedef char layout_##name[(condition) ? 1 : -1]

LAYOUT(index_set, sizeof(IndexSet) == 16 && offsetof(IndexSet, size) == 12 && offsetof(IndexSet, capacity) == 14);
LAYOUT(index_list, sizeof(IndexList) == 2 && offsetof(IndexList, items) == 2);
LAYOUT(proc_entry, sizeof(ProcEntry) == 12 && offsetof(ProcEntry, performList) == 4 &&
                       offsetof(ProcEntry, exitNo) == 8 && offsetof(ProcEntry, flags) == 10);
LAYOUT(perform_range, sizeof(PerformRange) == 16 && offsetof(PerformRange, labels) == 4 &&
                          offsetof(PerformRange, rangeNo) == 8 && offsetof(PerformRange, end_idx) == 14);
LAYOUT(graph_edge, sizeof(GraphEdge) == 24 && offsetof(GraphEdge, from) == 16 && offsetof(GraphEdge, to) == 20);
LAYOUT(graph_node, sizeof(GraphNode) == 36 && offsetof(GraphNode, owner) == 24 &&
                       offsetof(GraphNode, first_member) == 32);
LAYOUT(perform_graph, sizeof(PerformGraph) == 20 && offsetof(PerformGraph, nodes) == 8);
LAYOUT(node_iterator, sizeof(NodeIterator) == 12 && offsetof(NodeIterator, release) == 8);
LAYOUT(trace_event, sizeof(TraceEvent) == 32 && offsetof(TraceEvent, itemData) == 28);
LAYOUT(constants, sizeof(ConstantRecord) == 8 && sizeof(ConstantValue) == 8);
LAYOUT(entry_record, ENTRY_RECORD_SIZE == 212 && ENTRY_START_PROC == 202 && ENTRY_PERFORM_NO == 204 &&
                         ENTRY_ISOLATED == 209);

/* Every export has a prototype: taking each one's address compiles. */
#define ADDRESS(family, ret, name, params) (void (*)(void))name,
void (*const vetaid_every_export[])(void) = {VETAID_EXPORTS(ADDRESS)};
