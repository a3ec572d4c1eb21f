// The language server's own code over arbitrary input, without the
// analysis (which runs in a child process and is fuzzed on its own):
// - the bytes fed to the frame reader in pieces of varying size: every
//   frame it returns lies within the bytes and the limit, and its depth
//   and top-level id are read without recursion however deep it nests
//   (seed deep_frames: 20,000 levels; ASan's stack gave out at 10,000);
// - the bytes as a document (the first byte picks the source format):
//   scanned, then at positions spread over the text the procedure named
//   there is asked for its definition, references and hover, every place
//   is turned into a span inside the text, the outline is built, and an
//   edit at two of those positions is applied.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cobol/lsp/jsonrpc.h"
#include "cli/cobol/lsp/model.h"
#include "cli/cobol/lsp/text.h"

using namespace vetaid::lsp;

namespace {

#define CHECK(cond)                                                                   \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "invariant broken (%s:%d): %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

void check_span(const Model& m, const Place& p) {
  Span s = model_span(m, p);
  CHECK(s.from.line == s.to.line);
  CHECK(s.from.character <= s.to.character);
  if (p.file < m.lineStarts.size() && p.line > 0) CHECK(s.from.line + 1 >= p.line);
}

bool before(Position a, Position b) { return a.line < b.line || (a.line == b.line && a.character <= b.character); }

// Every range ordered, holding its selection and its children.
void check_symbols(const std::vector<Symbol>& list) {
  for (const Symbol& s : list) {
    CHECK(before(s.range.from, s.range.to));
    CHECK(before(s.range.from, s.selection.from) && before(s.selection.to, s.range.to));
    for (const Symbol& c : s.children) CHECK(before(s.range.from, c.range.from) && before(c.range.to, s.range.to));
    check_symbols(s.children);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);

  FrameReader reader;
  size_t fed = 0;
  for (size_t at = 0, step = 1; at < size; at += step, step = step * 3 % 97 + 1) {
    size_t n = std::min(step, size - at);
    rpc_feed(reader, bytes + at, n);
    fed += n;
    std::string body, error;
    for (FrameStatus st; (st = rpc_next(reader, body, error)) != FrameStatus::NeedMore;)
      if (st == FrameStatus::Ok) {
        CHECK(body.size() <= fed);
        CHECK(rpc_depth(body) <= RPC_MAX_DEPTH + 1);
        nlohmann::json id = rpc_top_id(body);
        CHECK(id.is_null() || id.is_number_integer() || id.is_string());
      }
  }

  Settings settings;
  settings.scan.format = (data[0] & 1) ? vetaid::cobol::SourceFormat::Free : vetaid::cobol::SourceFormat::Fixed;
  settings.scan.copyDirs.push_back("/nonexistent/vetaid-fuzz");
  std::string text(bytes + 1, size - 1);
  std::unique_ptr<Model> m = model_scan("/nonexistent/vetaid-fuzz/doc.cbl", text, 1, settings, {});
  const uint32_t lines = uint32_t(m->lineStarts.empty() ? 0 : m->lineStarts[0].size());
  Position first, last;
  for (uint32_t k = 0; k < 24 && lines; ++k) {
    Position p{uint32_t((uint64_t(k) * 7919 + data[k % size]) % (lines + 1)), uint32_t((k * 13 + data[(k * 5) % size]) % 90)};
    if (k == 0) first = p;
    last = p;
    Hit h;
    if (!model_hit(*m, 0, p, h)) continue;
    CHECK(h.program >= 0 && size_t(h.program) < m->scan.programs.size());
    CHECK(h.proc < m->scan.programs[h.program].procs.size());
    check_span(*m, model_definition(*m, h));
    for (const Related& r : model_references(*m, h, true)) check_span(*m, r.at);
    CHECK(!model_hover(*m, h).empty());
  }
  for (const Finding* f : model_findings(*m)) check_span(*m, f->at);
  check_symbols(model_symbols(*m, 0));
  text_replace(text, first, last, "X");
  return 0;
}
