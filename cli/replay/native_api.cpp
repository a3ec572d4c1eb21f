/*
 * Builds the same function table from the linked-in analysis, so a replay runs without loading a
 * module. Functions whose signatures match are stored directly, and the rest go through lambdas
 * without captures, which convert to plain function pointers.
 */
#include "cli/replay/native_api.h"

#include "vetaid.h"

namespace vetaid::replay {

ReplayApi replay_native_api() noexcept {
  ReplayApi api{};
  // Exports whose types are the table's are bound directly; the others get
  // a thunk of the table's type, so that no call goes through a pointer of
  // another function type.
#define BIND(name) api.name = &::name
  BIND(init_pridx);
  BIND(init_goto_prfm_list);
  BIND(start_sect);
  BIND(start_para);
  BIND(add_label);
  BIND(end_para);
  BIND(end_sect);
  BIND(end_seg);
  BIND(add_goto);
  BIND(add_perform);
  BIND(flag_exitprog);
  BIND(alter_start_proc);
  BIND(alter_end_proc);
  BIND(fini_goto_prfm_list);
  BIND(prfm_map);
  BIND(analyse_performs);
  BIND(perform_set_is_empty);
  BIND(perform_set_choose_one_deleting);
  // The typed locals receive the results first, because writing an IndexSet* through a void**
  // would access the caller's pointer as the wrong type. Each output may be null and is then
  // skipped.
  api.point_pfmset = [](void** set, void** ranges, void** procs) {
    IndexSet* s = nullptr;
    PerformRange* r = nullptr;
    ProcEntry* p = nullptr;
    ::point_pfmset(&s, &r, &p);
    if (set) *set = s;
    if (ranges) *ranges = r;
    if (procs) *procs = p;
  };
  BIND(get_perform_info);
  BIND(get_proct_info);
  BIND(get_perform_count);
  BIND(get_perform_range);
  BIND(get_perform_label);
  BIND(perform_analysis_fini);
  // The graph crosses the table as void*, and the thunks below cast it back unchecked, so they
  // must be given only a pointer obtained from this call.
  api.create_perform_graph = []() -> void* { return ::create_perform_graph(); };
  api.add_entry_points = [](void* g, void* records, uint32_t count) {
    return ::add_entry_points(static_cast<PerformGraph*>(g), records, count);
  };
  api.get_graph_size = [](void* g) { return ::get_graph_size(static_cast<PerformGraph*>(g)); };
  api.dispose_graph = [](void* g) { ::dispose_graph(static_cast<PerformGraph*>(g)); };
  api.resolve_recursive = [](void* g, uint32_t start) { ::resolve_recursive(static_cast<PerformGraph*>(g), start); };
  api.set_goback_pfm_info = [](void* g, uint32_t start, unsigned char* buf) {
    ::set_goback_pfm_info(static_cast<PerformGraph*>(g), start, buf);
  };
#undef BIND
  return api;
}

}  // namespace vetaid::replay
