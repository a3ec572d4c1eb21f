// Fingerprints of findings: what a finding is about, hashed. See
// fingerprint.h for what goes in and what stays out.
#include "cli/cobol/facts/fingerprint.h"

#include "cli/cobol/front/line_index.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <tuple>

namespace vetaid::cobol {

namespace {

// A line without the carriage return of a CRLF line end.
std::string_view without_cr(std::string_view s) {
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
// lies before every procedure of its file. The headers are sorted by file
// and place once per program, so each place costs a binary search.
class Holders {
 public:
  explicit Holders(const Program& prog) {
    for (uint32_t p = 0; p < prog.realProcs && p < prog.procs.size(); ++p) {
      const Procedure& q = prog.procs[p];
      if (q.kind != ProcKind::Tail) heads_.push_back(Head{q.file, q.line, q.column, p});
    }
    // Equal places keep the later procedure last, as a search from the
    // first to the last procedure would find it.
    std::stable_sort(heads_.begin(), heads_.end(), [](const Head& a, const Head& b) {
      return std::tie(a.file, a.line, a.column) < std::tie(b.file, b.line, b.column);
    });
  }

  uint32_t of(const Location& l) const {
    // A place with no column stands for its whole line: a header on that
    // line holds it whatever its column.
    uint32_t column = l.column == 0 ? UINT32_MAX : l.column;
    auto after = std::upper_bound(heads_.begin(), heads_.end(), std::make_tuple(l.file, l.line, column),
                                  [](const std::tuple<uint16_t, uint32_t, uint32_t>& key, const Head& h) {
                                    return key < std::tie(h.file, h.line, h.column);
                                  });
    if (after == heads_.begin() || std::prev(after)->file != l.file) return 0xFFFF;
    return std::prev(after)->proc;
  }

 private:
  struct Head {
    uint16_t file;
    uint32_t line;
    uint32_t column;
    uint32_t proc;
  };
  std::vector<Head> heads_;
};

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
  return fingerprint_line(LineIndex(text).line(line), column);
}

std::string fingerprint_line(std::string_view lineText, uint32_t column) {
  std::string l = expand_tabs(without_cr(lineText));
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
  if (findings.empty()) return;
  const Holders holders(prog);
  std::vector<LineIndex> lines(scan.texts.size());
  for (Finding& f : findings) {
    std::vector<std::string> procs{proc_key(prog, holders.of(f.where))};
    for (const Location& r : f.related) procs.push_back(proc_key(prog, holders.of(r)));
    // Which procedures, not in what order the finding lists its places.
    std::sort(procs.begin() + 1, procs.end());
    procs.erase(std::unique(procs.begin() + 1, procs.end()), procs.end());
    uint64_t h = 0xcbf29ce484222325ULL;
    h = fnv1a(h, f.rule);
    h = fnv1a(h, prog.name);
    for (const std::string& p : procs) h = fnv1a(h, p);
    std::string_view line;
    if (f.where.file < scan.texts.size()) {
      LineIndex& li = lines[f.where.file];
      if (!li.indexed()) li.index(scan.texts[f.where.file]);
      line = li.line(f.where.line);
    }
    h = fnv1a(h, fingerprint_line(line, f.where.column));
    char b[40];
    std::snprintf(b, sizeof b, "%016llx:%u", static_cast<unsigned long long>(h), ++seen[h]);
    f.fingerprint = b;
  }
}

}  // namespace vetaid::cobol
