// The COBOL scanner of vetaid-cobol under libFuzzer, on arbitrary bytes
// (the first byte picks fixed or free format, the rest is the source). For
// every program the scanner finds without an error, its collection calls
// must form a call script that the replay tool accepts (the compiler's
// calling order, every procedure number inside the table), and the script
// must replay through the linked analysis. COPY members are looked up in a
// folder that does not exist, so no input reads a file; with the first
// byte's second bit the input is a copy graph instead: the text up to the
// first line "*>MEMBER NAME" is the program, each such line starts a
// member of that name in the folder's cached listing (seed copy_graph:
// members that COPY each other ten times a level). Whatever the graph, the
// expansion stops at its limit with one error and the file numbers stay
// in range.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cli/cobol/front/scanner.h"
#include "cli/calls/native_api.h"
#include "cli/calls/replay.h"
#include "cli/calls/script.h"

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

constexpr size_t REPLAY_PROCS = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vetaid;
  if (size == 0) return 0;
  cobol::ScanOptions opts;
  opts.format = (data[0] & 1) ? cobol::SourceFormat::Free : cobol::SourceFormat::Fixed;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  cobol::CopyCache cache;
  if (data[0] & 2) {
    // The members, each a cached file of the program's folder.
    const std::string dir = "/nonexistent-vetaid-fuzz/";
    std::unordered_set<std::string>& names = cache.folders[dir];
    size_t at = text.find("*>MEMBER ");
    std::string_view program = text.substr(0, at);
    while (at != std::string_view::npos) {
      size_t nameAt = at + 9, eol = text.find('\n', nameAt);
      size_t next = eol == std::string_view::npos ? eol : text.find("*>MEMBER ", eol);
      std::string name(text.substr(nameAt, (eol == std::string_view::npos ? text.size() : eol) - nameAt));
      std::string body(eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1, next == std::string_view::npos ? next : next - eol - 1));
      if (!name.empty() && name.find('/') == std::string::npos) {
        names.insert(name);
        cache.members[dir + name] = std::move(body);
      }
      at = next;
    }
    text = program;
    opts.cache = &cache;
    opts.maxCopyLines = 2000;  // a runaway graph reaches it in a few milliseconds
  }
  cobol::ScanResult scan = cobol::cobol_scan(text, "/nonexistent-vetaid-fuzz/input.cbl", opts);
  CHECK(!scan.files.empty(), "no file recorded");
  CHECK(scan.files.size() <= 0xFFFF, "%zu files", scan.files.size());
  size_t cutOff = 0;
  for (const cobol::Diagnostic& d : scan.diags) cutOff += d.message.find("COPY expansion exceeds") == 0;
  CHECK(cutOff <= 1, "%zu errors for one expansion", cutOff);
  for (const cobol::Diagnostic& d : scan.diags) CHECK(d.file < scan.files.size(), "diagnostic file %u", d.file);

  replay::ReplayApi api = replay::replay_native_api();
  for (const cobol::Program& prog : scan.programs) {
    if (prog.error) {
      CHECK(prog.calls.empty(), "program %s has an error and calls", prog.name.c_str());
      continue;
    }
    const size_t n = prog.procs.size();
    CHECK(n >= 1 && n <= cobol::MAX_PROCS && prog.realProcs <= n, "program %s: %zu procedures, %u real",
          prog.name.c_str(), n, prog.realProcs);
    CHECK(!prog.entries.empty(), "program %s has no entry point", prog.name.c_str());
    CHECK(prog.rangeCount <= cobol::MAX_RANGES, "program %s: %u ranges", prog.name.c_str(), prog.rangeCount);
    for (const cobol::PerformRef& p : prog.performs)
      CHECK(p.from < n && p.start < n && p.end < n, "program %s: PERFORM %u THRU %u from %u", prog.name.c_str(),
            p.start, p.end, p.from);
    for (const cobol::GotoRef& g : prog.gotos)
      CHECK(g.from < n && g.target < n, "program %s: GO TO %u from %u", prog.name.c_str(), g.target, g.from);
    for (const cobol::EntryPoint& e : prog.entries) CHECK(e.proc < n, "program %s: entry at %u", prog.name.c_str(), e.proc);

    std::string script = cobol::cobol_call_script(scan, prog);
    replay::Script parsed;
    std::string error;
    CHECK(replay::script_parse(script, parsed, error), "program %s: its calls are refused: %s\n%s",
          prog.name.c_str(), error.c_str(), script.c_str());
    CHECK(parsed.procCount == n && parsed.entryCount == prog.entries.size() && parsed.analysed,
          "program %s: script of %u procedures and %u entries", prog.name.c_str(), parsed.procCount,
          parsed.entryCount);
    if (n <= REPLAY_PROCS) replay::replay_run(api, parsed);
  }
  return 0;
}
