// The replay of a call script through the library's exports, and the result
// document. Portable: the exports are reached through a table of function
// pointers that the caller fills (GetProcAddress in vetaid-replay.exe; the
// linked functions in native tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/replay/script.h"

namespace vetaid::replay {

// The exports a replay calls, with the compiler's argument words. The graph
// exports may be null (a library without them): the document's "graph" is
// then null. All others must be present.
struct ReplayApi {
  void (*init_pridx)(uint32_t);
  void (*init_goto_prfm_list)();
  void (*start_sect)(uint32_t, uint32_t);
  void (*start_para)(uint32_t, uint32_t);
  void (*add_label)(uint32_t, uint32_t);
  uint32_t (*end_para)();
  uint32_t (*end_sect)();
  uint32_t (*end_seg)();
  void (*add_goto)(uint32_t);
  void (*add_perform)(uint32_t, uint32_t);
  void (*flag_exitprog)();
  uint32_t (*alter_start_proc)(uint32_t);
  uint32_t (*alter_end_proc)();
  uint32_t (*fini_goto_prfm_list)(uint32_t);
  uint32_t (*prfm_map)(uint32_t, uint32_t);
  uint32_t (*analyse_performs)(void*, uint32_t, int32_t, uint16_t*);
  uint32_t (*perform_set_is_empty)();
  uint32_t (*perform_set_choose_one_deleting)();
  void (*point_pfmset)(void**, void**, void**);
  void (*get_perform_info)(uint32_t, void*);
  void (*get_proct_info)(uint32_t, void*);
  uint32_t (*get_perform_count)(uint32_t);
  uint32_t (*get_perform_range)(uint32_t, uint32_t);
  uint32_t (*get_perform_label)(uint32_t, uint32_t);
  void (*perform_analysis_fini)();
  // The perform graph; null when the library has none.
  void* (*create_perform_graph)();
  uint32_t (*add_entry_points)(void*, void*, uint32_t);
  uint32_t (*get_graph_size)(void*);
  void (*dispose_graph)(void*);
  void (*resolve_recursive)(void*, uint32_t);
  void (*set_goback_pfm_info)(void*, uint32_t, unsigned char*);
};

// True when every export but the graph's is present. Cannot fail.
bool replay_api_complete(const ReplayApi& api) noexcept;

// Makes the collection calls of `script` (already checked by script_parse)
// in order, appending one entry-point record (212 bytes, zero apart from
// startProc) to `records` per entry line; stops before analyse_performs.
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
