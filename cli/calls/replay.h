// The replay of a call script through the library's exports, and the result
// document. Portable: the exports are reached through a table of function
// pointers that the caller fills (GetProcAddress in vetaid-replay.exe; the
// linked functions in native tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vetaid.h"
#include "cli/calls/script.h"

namespace vetaid::replay {

// The exports a replay calls: every export of the PERFORM-range analysis,
// one field per export of the list, of the export's own type. The graph's
// may be null (a library without them): the document's "graph" is then
// null. All others must be present.
struct ReplayApi {
#define REPLAY_FIELD(family, ret, name, params) decltype(&::name) name = nullptr;
  VETAID_PERFORM_EXPORTS(REPLAY_FIELD)
#undef REPLAY_FIELD
};

// True when every export but the graph's is present. Cannot fail.
bool replay_api_complete(const ReplayApi& api) noexcept;

// True when every export of the perform graph is present. Cannot fail.
bool replay_graph_complete(const ReplayApi& api) noexcept;

// Makes the collection calls of `script` (already checked by script_parse)
// in order, appending one entry-point record (ENTRY_RECORD_SIZE bytes, zero
// apart from startProc) to `records` per entry line; stops before
// analyse_performs.
// Stores the results of prfm_map lines in `mapped` and that of
// fini_goto_prfm_list in `performCount` (-1 without one). Throws nothing but
// std::bad_alloc.
void replay_collect(const ReplayApi& api, const Script& script, std::vector<unsigned char>& records,
                    std::vector<uint32_t>& mapped, int64_t& performCount);

// Makes the calls of `script` (already checked by script_parse) in order,
// then reads the results and releases everything (dispose_graph,
// perform_analysis_fini), so another script can follow in the same process.
// Returns the result document: one JSON object, keys "performCount",
// "prfm_map", "mode", "result", "exitCount", "entries", "procs", "ranges",
// "performSet", "graph", one line per key or per element of a list of
// records, a line end at the end. Throws nothing but std::bad_alloc.
std::string replay_run(const ReplayApi& api, const Script& script);

}  // namespace vetaid::replay
