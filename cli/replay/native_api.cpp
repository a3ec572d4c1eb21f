#include "cli/replay/native_api.h"

#include "perform/exports.h"
#include "perform/graph.h"

namespace vetaid::replay {

namespace {

template <typename F, typename G>
void bind(F*& slot, G* function) {
  slot = reinterpret_cast<F*>(reinterpret_cast<void*>(function));
}

}  // namespace

ReplayApi replay_native_api() noexcept {
  ReplayApi api{};
#define BIND(name) bind(api.name, &::name)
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
