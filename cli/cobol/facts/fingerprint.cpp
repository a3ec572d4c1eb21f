// Fingerprints of findings: what a finding is about, hashed. See
// fingerprint.h for what goes in and what stays out.
#include "cli/cobol/facts/fingerprint.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

namespace vetaid::cobol {

namespace {

// The text of line `line` (1-based) of `text`, without its line end.
std::string_view nth_line(std::string_view text, uint32_t line) {
  size_t at = 0;
  for (uint32_t l = 1; l < line; ++l) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  size_t end = text.find('\n', at);
  std::string_view s = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// The line with its tabs expanded to the next multiple of 8, as the
// scanner counts columns.
std::string expand_tabs(std::string_view l) {
  std::string o;
  for (char c : l) {
    if (c == '\t') o.append(8 - o.size() % 8, ' ');
    else o += c;
  }
  return o;
}

// Whether the line has a sequence area and an indicator column as fixed
// format writes them: six digits or blanks, then a blank.
bool has_sequence_area(const std::string& l) {
  if (l.size() < 7 || l[6] != ' ') return false;
  return std::all_of(l.begin(), l.begin() + 6, [](char c) { return c == ' ' || (c >= '0' && c <= '9'); });
}

uint64_t fnv1a(uint64_t h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= 0xFF;  // a separator no text holds, so that "AB","C" and "A","BC" differ
  return h * 0x100000001b3ULL;
}

// The procedure whose text holds a place: the last real procedure of the
// same file whose header stands before it. None (0xFFFF) when the place
// lies before every procedure of its file.
uint32_t holder(const Program& prog, const Location& l) {
  uint32_t best = 0xFFFF;
  for (uint32_t p = 0; p < prog.realProcs && p < prog.procs.size(); ++p) {
    const Procedure& q = prog.procs[p];
    if (q.file != l.file || q.kind == ProcKind::Tail) continue;
    if (std::tie(q.line, q.column) > std::tie(l.line, l.column) && !(q.line == l.line && l.column == 0)) continue;
    if (best == 0xFFFF || std::tie(q.line, q.column) >= std::tie(prog.procs[best].line, prog.procs[best].column))
      best = p;
  }
  return best;
}

// "NAME", "NAME SECTION", or "NAME OF SECTION-NAME" for a paragraph of a
// section: the name as the program's procedure table holds it.
std::string proc_key(const Program& prog, uint32_t p) {
  if (p == 0xFFFF) return "-";
  std::string s = facts_proc_name(prog, p);
  const Procedure& q = prog.procs[p];
  if (q.kind != ProcKind::Section && q.section < prog.procs.size()) s += " OF " + prog.procs[q.section].name;
  return s;
}

}  // namespace

std::string fingerprint_key() { return kFingerprintPrefix + std::to_string(kFingerprintVersion); }

std::string fingerprint_statement(std::string_view text, uint32_t line, uint32_t column) {
  std::string l = expand_tabs(nth_line(text, line));
  size_t from = column ? column - 1 : has_sequence_area(l) ? 7 : 0;
  size_t to = from < 72 ? std::min<size_t>(l.size(), 72) : l.size();
  std::string o;
  char quote = 0;
  for (size_t i = from; i < to; ++i) {
    char c = l[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '*' && i + 1 < to && l[i + 1] == '>') {
      break;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    o += quote ? c : char(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return o;
}

void fingerprint_assign(const ScanResult& scan, const Program& prog, std::vector<Finding>& findings) {
  std::map<uint64_t, uint32_t> seen;  // hash -> findings with it so far
  for (Finding& f : findings) {
    std::vector<std::string> procs{proc_key(prog, holder(prog, f.where))};
    for (const Location& r : f.related) procs.push_back(proc_key(prog, holder(prog, r)));
    // Which procedures, not in what order the finding lists its places.
    std::sort(procs.begin() + 1, procs.end());
    procs.erase(std::unique(procs.begin() + 1, procs.end()), procs.end());
    uint64_t h = 0xcbf29ce484222325ULL;
    h = fnv1a(h, f.rule);
    h = fnv1a(h, prog.name);
    for (const std::string& p : procs) h = fnv1a(h, p);
    std::string_view text = f.where.file < scan.texts.size() ? std::string_view(scan.texts[f.where.file]) : "";
    h = fnv1a(h, fingerprint_statement(text, f.where.line, f.where.column));
    char b[40];
    std::snprintf(b, sizeof b, "%016llx:%u", static_cast<unsigned long long>(h), ++seen[h]);
    f.fingerprint = b;
  }
}

}  // namespace vetaid::cobol
