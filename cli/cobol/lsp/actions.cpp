// Code actions: suppression comments placed as the source format allows,
// and the findings' fixes, as edits of the editor's text.
#include "cli/cobol/lsp/actions.h"

#include <algorithm>

#include "cli/cobol/lsp/model_parts.h"

namespace vetaid::lsp {

using cobol::SourceFormat;
using json = nlohmann::json;

namespace {

// The format in force at line `line` (0-based) of file `file`: the one the
// file starts in, then each >>SOURCE or $SET SOURCEFORMAT before it.
SourceFormat format_at(const Model& m, uint16_t file, uint32_t line, SourceFormat format) {
  for (uint32_t l = 0; l < line; ++l) {
    size_t a, b;
    if (!line_bytes(m, file, l, a, b)) break;
    std::string t = upper(m.texts[file].substr(a, b - a));
    if (t.find(">>SOURCE") == std::string::npos && t.find("SOURCEFORMAT") == std::string::npos) continue;
    if (t.find("FREE") != std::string::npos) format = SourceFormat::Free;
    else if (t.find("VARIABLE") != std::string::npos) format = SourceFormat::Variable;
    else if (t.find("FIXED") != std::string::npos) format = SourceFormat::Fixed;
  }
  return format;
}

// Whether a literal is still open (continued on the next line) at byte
// `b` of the line.
bool literal_open(std::string_view l, size_t b) {
  char quote = 0;
  for (size_t i = 0; i < b && i < l.size(); ++i) {
    if (quote) {
      if (l[i] == quote) quote = 0;
    } else if (l[i] == '"' || l[i] == '\'') {
      quote = l[i];
    }
  }
  return quote != 0;
}

// The byte of the line [a, b) at `column` (1-based, tabs to the next
// multiple of 8, as the scanner counts).
size_t column_byte(const std::string& t, size_t a, size_t b, uint32_t column) {
  uint32_t col = 1;
  size_t i = a;
  while (i < b && col < column) {
    col = t[i] == '\t' ? ((col - 1) / 8 + 1) * 8 + 1 : col + 1;
    ++i;
  }
  return i;
}

Position at_byte(const Model& m, uint16_t file, uint32_t line, size_t lineStart, size_t byte) {
  return Position{line, text_units(m.texts[file], lineStart, byte)};
}

// The line end the file uses, for a line of its own.
std::string line_end_of(const std::string& t) { return t.find("\r\n") != std::string::npos ? "\r\n" : "\n"; }

// The suppression comment as a line of its own above line `line`.
TextEdit above(const Model& m, uint16_t file, uint32_t line, size_t a, size_t b, SourceFormat format,
               const std::string& comment) {
  const std::string& t = m.texts[file];
  std::string indent;
  if (format == SourceFormat::Free) {
    size_t i = a;
    while (i < b && (t[i] == ' ' || t[i] == '\t')) indent += t[i++];
  } else {
    indent = "      ";   // the indicator column holds the `*` of `*>`
  }
  Position p{line, 0};
  return TextEdit{file, Span{p, p}, indent + comment + line_end_of(t)};
}

}  // namespace

bool actions_suppress(const Model& m, const Finding& f, SourceFormat format, TextEdit& out) {
  if (f.at.line == 0) return false;
  const uint16_t file = f.at.file;
  const uint32_t line = f.at.line - 1;
  size_t a, b;
  if (!line_bytes(m, file, line, a, b)) return false;
  const std::string& t = m.texts[file];
  std::string_view l(t.data() + a, b - a);
  format = format_at(m, file, line, format);
  const std::string comment = "*> vetaid-ignore: " + f.rule;
  // Fixed columns: the comment must end by the last column of the program
  // text, and tabs would make the columns a guess.
  size_t limit = format == SourceFormat::Free ? std::string::npos : format == SourceFormat::Fixed ? 72 : 250;
  size_t end = std::min(l.size(), limit);
  while (end > 0 && (l[end - 1] == ' ' || l[end - 1] == '\t')) --end;
  bool fits = format == SourceFormat::Free || (l.find('\t') == std::string_view::npos && end >= 7 &&
                                               end + 1 + comment.size() <= limit);
  if (!fits || literal_open(l, end)) {
    out = above(m, file, line, a, b, format, comment);
    return true;
  }
  // After the statement, over the blanks that follow it (so that columns
  // 73 and on keep their place).
  std::string text = " " + comment;
  size_t stop = std::min(l.size(), end + text.size());
  if (format == SourceFormat::Free) stop = l.size();
  out = TextEdit{file, Span{at_byte(m, file, line, a, a + end), at_byte(m, file, line, a, a + stop)}, text};
  return true;
}

std::vector<CodeAction> actions_for(const Model& m, uint16_t file, uint32_t first, uint32_t last,
                                    SourceFormat format) {
  std::vector<CodeAction> out;
  for (const Finding* f : model_findings(m)) {
    if (f->at.file != file || f->at.line == 0) continue;
    Span s = model_span(m, f->at);
    if (s.to.line < first || s.from.line > last) continue;
    for (const FixEdit& x : f->fixes) {
      size_t a, b;
      if (x.at.line == 0 || x.at.column == 0 || !line_bytes(m, x.at.file, x.at.line - 1, a, b)) continue;
      size_t from = column_byte(m.texts[x.at.file], a, b, x.at.column);
      size_t to = std::min(b, from + x.length);
      Span r{at_byte(m, x.at.file, x.at.line - 1, a, from), at_byte(m, x.at.file, x.at.line - 1, a, to)};
      out.push_back(CodeAction{x.title.empty() ? "Replace with " + x.replacement : x.title, f,
                               {TextEdit{x.at.file, r, x.replacement}}, true});
    }
    TextEdit e;
    if (cobol::findings_rule(f->rule) && actions_suppress(m, *f, format, e))
      out.push_back(CodeAction{"Suppress " + f->rule + " on this line", f, {e}, false});
  }
  return out;
}

json actions_json(const Model& m, const std::vector<CodeAction>& actions,
                  const std::function<std::string(uint16_t file)>& uri) {
  auto pos = [](Position p) { return json{{"line", p.line}, {"character", p.character}}; };
  auto span = [&](const Span& s) { return json{{"start", pos(s.from)}, {"end", pos(s.to)}}; };
  json out = json::array();
  for (const CodeAction& a : actions) {
    json changes = json::object();
    for (const TextEdit& e : a.edits) {
      json& list = changes[uri(e.file)];
      if (list.is_null()) list = json::array();
      list.push_back({{"range", span(e.range)}, {"newText", e.text}});
    }
    json diag = {{"range", span(model_span(m, a.finding->at))}, {"message", a.finding->message},
                 {"code", a.finding->rule}, {"source", "vetaid"}};
    json j = {{"title", a.title}, {"kind", "quickfix"}, {"diagnostics", json::array({diag})},
              {"edit", {{"changes", changes}}}};
    if (a.preferred) j["isPreferred"] = true;
    out.push_back(std::move(j));
  }
  return out;
}

bool actions_load_baseline(Settings& settings, std::string& error) {
  settings.baseline.reset();
  if (settings.baselinePath.empty()) return true;
  auto b = std::make_shared<cobol::Baseline>();
  if (!cobol::baseline_read(settings.baselinePath, *b, error, false)) return false;
  settings.baseline = std::move(b);
  return true;
}

}  // namespace vetaid::lsp
