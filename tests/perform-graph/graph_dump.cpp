// vetaid-graph-dump: the whole perform graph of call scripts, as text, so
// that a change to the graph's storage can be shown to leave every node,
// edge and list order as it was.
//
//   vetaid-graph-dump SCRIPT...
//
// For each script analysed in mode 0 it replays the collection, runs
// analyse_performs, builds the graph with the entry points and prints, before
// and after resolve_recursive: every node with its out-list and in-list in
// list order, its owner and its member chain; then the goback bytes. Other
// scripts print only their name. Exit status 1 when a script cannot be read.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/calls/native_api.h"
#include "cli/calls/replay.h"
#include "cli/calls/script.h"
#include "vetaid.h"
#include "perform/analysis.h"
#include "perform/graph.h"

namespace {

using namespace vetaid;

void dump(const PerformGraph* g, const char* when) {
  std::printf("%s max_node %u\n", when, g->max_node);
  for (uint32_t n = 0; n <= g->max_node; ++n) {
    const GraphNode* node = graph_node(g, n);
    if (!node) continue;
    std::printf("node %u out", n);
    for (const GraphEdge* e = node->head.out_next; e != &node->head; e = e->out_next) std::printf(" %u", e->to);
    std::printf(" in");
    for (const GraphEdge* e = node->head.in_next; e != &node->head; e = e->in_next) std::printf(" %u", e->from);
    std::printf(" owner %d members",
                node->owner ? int(node->owner->head.from) : -1);
    for (const GraphNode* m = node->first_member; m; m = m->next_member) std::printf(" %u", m->head.from);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  replay::ReplayApi api = replay::replay_native_api();
  for (int a = 1; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    replay::Script script;
    std::string error;
    if (!in || !replay::script_parse(text.str(), script, error)) {
      std::fprintf(stderr, "vetaid-graph-dump: %s: %s\n", argv[a], in ? error.c_str() : "cannot read");
      return 1;
    }
    std::printf("script %s\n", argv[a]);
    if (!script.analysed || script.calls.back().args[0] != 0) continue;
    std::vector<unsigned char> records;
    std::vector<uint32_t> mapped;
    int64_t performCount = -1;
    replay::replay_collect(api, script, records, mapped, performCount);
    uint32_t entries = uint32_t(records.size() / ENTRY_RECORD_SIZE);
    uint16_t exits = 0;
    analyse_performs(records.data(), entries, 0, &exits);
    PerformGraph* g = create_perform_graph();
    uint32_t entry = add_entry_points(g, records.data(), entries);
    dump(g, "built");
    resolve_recursive(g, entry);
    dump(g, "resolved");
    std::vector<unsigned char> goback(size_t(get_graph_size(g)) + 1, 0xFF);
    set_goback_pfm_info(g, entry, goback.data());
    std::printf("goback");
    for (uint32_t i = 0; i < get_graph_size(g); ++i) std::printf(" %u", goback[i]);
    std::printf("\n");
    dispose_graph(g);
    perform_analysis_fini();
  }
  return 0;
}
