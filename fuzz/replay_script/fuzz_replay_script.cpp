// The call-script parser of vetaid-replay under libFuzzer, on arbitrary
// bytes. A refusal must name its line; an accepted script must survive
// being written out and parsed again unchanged, and (when it is small
// enough to replay quickly) must replay through the linked analysis twice
// in a row with the same document: the parser's order check is what keeps
// the replay from reaching the library out of the compiler's order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/calls/native_api.h"
#include "cli/calls/replay.h"
#include "cli/calls/script.h"
#include "fuzz/analysis/program_bytes.h"

namespace {

#define CHECK(cond, ...)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "invariant broken (%s:%d): %s: ", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                                   \
      std::fprintf(stderr, "\n");                                                          \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

// Replays cost the procedure table and the calls; bigger scripts are only
// parsed.
constexpr uint32_t REPLAY_PROCS = 4096;
constexpr size_t REPLAY_CALLS = 20000;

bool same_calls(const vetaid::replay::Script& a, const vetaid::replay::Script& b) {
  if (a.calls.size() != b.calls.size() || a.procCount != b.procCount || a.entryCount != b.entryCount ||
      a.finished != b.finished || a.analysed != b.analysed)
    return false;
  for (size_t i = 0; i < a.calls.size(); ++i)
    if (a.calls[i].op != b.calls[i].op || a.calls[i].args[0] != b.calls[i].args[0] ||
        a.calls[i].args[1] != b.calls[i].args[1])
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vetaid::replay;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Script script;
  std::string error;
  if (!script_parse(text, script, error)) {
    CHECK(error.rfind("line ", 0) == 0 || error.rfind("end of script: ", 0) == 0, "refusal '%s'",
          error.c_str());
    return 0;
  }
  for (const ScriptCall& c : script.calls) CHECK(c.line >= 1, "call without a line");
  Script again;
  CHECK(script_parse(vetaid::replay::script_text(script), again, error), "written-out script refused: %s",
        error.c_str());
  CHECK(same_calls(script, again), "written-out script parses differently");

  if (script.procCount > REPLAY_PROCS || script.calls.size() > REPLAY_CALLS) return 0;
  ReplayApi api = replay_native_api();
  std::string first = replay_run(api, script);
  std::string second = replay_run(api, script);
  CHECK(first == second, "the same script gives another document the second time");
  return 0;
}
