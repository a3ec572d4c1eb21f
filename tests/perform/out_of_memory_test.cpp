// Exhausted memory in every step that allocates: the allocation hook's
// countdown makes the n-th allocation of collection, of the analysis (both
// kinds of mode) and of the graph passes fail, for every n the step reaches,
// in a child process each. The process must end with exit status 1 and the
// library's message for that step, never crash or go on with a null block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/calls/native_api.h"
#include "cli/calls/replay.h"
#include "cli/calls/script.h"
#include "perform/alloc.h"
#include "vetaid.h"
#include "perform/analysis.h"
#include "perform/graph.h"

namespace vetaid::test {
namespace {

// Two entry points; ranges 1 and 2 perform each other (a component to
// merge), (2 THRU 3) and (3 THRU 4) overlap (a group in mode 0), an ALTER,
// GO TOs, an exit from the program, and a section with labels.
const char* const PROGRAM = R"(init_pridx 10
init_goto_prfm_list
start_para 0 0
add_perform 1 1
add_perform 2 3
add_goto 4
end_para
start_para 1 1
add_perform 2 2
flag_exitprog
end_para
start_para 2 1
add_perform 1 1
add_perform 3 4
end_para
start_para 3 1
add_goto 5
end_para
start_sect 4 1
add_label 5 1
add_perform 6 6
start_para 6 1
add_goto 7
end_para
end_sect
start_para 7 1
end_para
end_seg
alter_start_proc 6
add_goto 8
alter_end_proc
start_para 8 0
end_para
start_para 9 0
end_seg
fini_goto_prfm_list 2
entry 0
entry 7
analyse_performs 0
)";

enum class Step { Collect, Analyse, Graph };

struct Program {
  replay::ReplayApi api = replay::replay_native_api();
  replay::Script script;
  std::vector<unsigned char> records;
  uint32_t calls[3] = {};  // allocations made by each step

  Program() {
    std::string error;
    if (!replay::script_parse(PROGRAM, script, error)) ADD_FAILURE() << error;
  }

  // Runs the program; the allocations of `failing` count down from `n`
  // (0: none fails).
  void go(int32_t mode, Step failing, uint32_t n) {
    auto begin = [&](Step s) {
      mem_fail_countdown(s == failing ? n : 0);
      return mem_alloc_calls();
    };
    // As in a fresh process: the analysis makes its work blocks anew.
    analysis_release_work();
    std::vector<uint32_t> mapped;
    int64_t performCount = -1;
    uint32_t at = begin(Step::Collect);
    replay::replay_collect(api, script, records, mapped, performCount);
    calls[0] = mem_alloc_calls() - at;
    at = begin(Step::Analyse);
    uint16_t exits = 0;
    analyse_performs(records.data(), uint32_t(records.size() / ENTRY_RECORD_SIZE), mode, &exits);
    calls[1] = mem_alloc_calls() - at;
    at = begin(Step::Graph);
    if (mode == 0) {
      PerformGraph* g = create_perform_graph();
      uint32_t entry = add_entry_points(g, records.data(), uint32_t(records.size() / ENTRY_RECORD_SIZE));
      resolve_recursive(g, entry);
      std::vector<unsigned char> goback(get_graph_size(g) + 1);
      set_goback_pfm_info(g, entry, goback.data());
      dispose_graph(g);
    }
    calls[2] = mem_alloc_calls() - at;
    mem_fail_countdown(0);
    perform_analysis_fini();
  }
};

const char* const IN_EXPORT =
    "^Memory allocation error in (init_pridx|init_goto_prfm_list|start_sect|start_para|add_label|end_seg|"
    "add_perform|alter_end_proc|fini_goto_prfm_list|thunk_map): Cannot allocate memory\n$";

TEST(OutOfMemory, EveryAllocationOfEveryStepEndsTheProcessWithItsMessage) {
  struct Case {
    int32_t mode;
    Step step;
    const char* message;
  } cases[] = {
      {0, Step::Collect, IN_EXPORT},
      {0, Step::Analyse, "^Memory allocation error in analyse_performs: Cannot allocate memory\n$"},
      {1, Step::Analyse, "^Memory allocation error in analyse_performs: Cannot allocate memory\n$"},
      {0, Step::Graph, "^Error allocating [0-9]+ bytes of memory\n$"},
  };
  for (const Case& c : cases) {
    Program counted;
    counted.go(c.mode, c.step, 0);
    uint32_t total = counted.calls[int(c.step)];
    ASSERT_GT(total, 2u) << "step " << int(c.step) << " allocates";
    for (uint32_t n = 1; n <= total; ++n) {
      SCOPED_TRACE("mode " + std::to_string(c.mode) + ", step " + std::to_string(int(c.step)) + ", allocation " +
                   std::to_string(n) + " of " + std::to_string(total));
      EXPECT_EXIT(
          {
            Program run;
            run.go(c.mode, c.step, n);
            std::exit(0);
          },
          ::testing::ExitedWithCode(1), c.message);
    }
    // One more than the step makes: nothing fails, and the program ends
    // normally.
    EXPECT_EXIT(
        {
          Program run;
          run.go(c.mode, c.step, total + 1);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
  }
}

}  // namespace
}  // namespace vetaid::test
