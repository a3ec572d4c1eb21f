/*
 * Builds the replay's function table by asking a loaded module for an export named after each
 * field. A missing export leaves its slot null without an error, so the result must be checked
 * before use.
 */
#include "cli/replay/dll_api.h"

namespace vetaid::replay {

namespace {

// F is deduced from the slot, so the cast follows the table's declared type; the export's real
// signature is not checked.
template <typename F>
void look_up(HMODULE dll, F*& slot, const char* name) {
  slot = reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

}  // namespace

// The pointers are usable only while the module stays loaded.
ReplayApi replay_dll_api(HMODULE dll) noexcept {
  ReplayApi api{};
// The field name is also the export string, so renaming a field changes the lookup.
#define BIND(name) look_up(dll, api.name, #name)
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
  BIND(point_pfmset);
  BIND(get_perform_info);
  BIND(get_proct_info);
  BIND(get_perform_count);
  BIND(get_perform_range);
  BIND(get_perform_label);
  BIND(perform_analysis_fini);
  BIND(create_perform_graph);
  BIND(add_entry_points);
  BIND(get_graph_size);
  BIND(dispose_graph);
  BIND(resolve_recursive);
  BIND(set_goback_pfm_info);
#undef BIND
  return api;
}

}  // namespace vetaid::replay
