// Source lines: the program text of each line of a source in its reference
// format. Fixed format has a sequence area (columns 1-6), an indicator
// (column 7: `*` and `/` comments, `-` continuation, `D` debug lines) and
// the text of areas A and B up to column 72; free format is all text.
// Tabs are expanded to the next multiple of eight columns. Directive lines
// (`>>SOURCE FORMAT`, `$SET SOURCEFORMAT`) switch the format and are not
// text; the comment entries of the identification division are dropped
// here too. This unit also reads files and tells binary data apart.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>

#include "cli/cobol/front/front.h"

namespace vetaid::cobol {

namespace front {

// True when the next line of s is a fixed-format continuation line.
bool continuation_follows(const Source& s) {
  if (s.pos >= s.text.size()) return false;
  std::string_view rest = s.text.substr(s.pos, 8);
  return rest.size() > 6 && rest.substr(0, 7).find('\t') == std::string_view::npos && rest[6] == '-';
}

// Takes a fixed-format line as the line in hand. Returns false when it
// holds no program text (a comment, an inactive debug line, a comment entry).
// Inline: next_line() calls it for nearly every line.
inline bool Lexer::fixed_line(Source& s, std::string_view ln, bool continued, size_t first) {
  if (ln.size() <= 6) return false;
  char ind = ln[6];
  const size_t last = s.format == SourceFormat::Variable ? 250 : 72;
  // Views made in place: the bounds are known, and substr() would test
  // them again for every line.
  std::string_view area = ln.size() > 7 ? std::string_view(ln.data() + 7, std::min(ln.size(), last) - 7)
                                        : std::string_view();
  // The lexer starts at the line's first non-blank, which the look for a
  // directive found: its indentation is not passed again. Partial
  // replacement makes the text another one, read from its start.
  size_t start = first > 7 ? std::min(first - 7, area.size()) : 0;
  if (!s.partial.empty() || !replacePartial_.empty()) {
    area = partial_replace(s, area);
    start = 0;
  }
  if (ind == '*' || ind == '/') return false;
  if ((ind == 'D' || ind == 'd') && !debugging) return false;
  if (s.skipEntry) {
    bool inA = false;
    for (size_t i = 0; i < area.size() && i < 4; ++i)
      if (area[i] != ' ') inA = true;
    if (!inA) return false;
    s.skipEntry = false;
  }
  s.area = area;
  s.col = start;
  s.areaCol = 7;
  s.areaAEnd = 4;
  s.areaEnd = trimmed(area);
  if (ind == '-' && continued) {
    // The literal goes on after the first quote of this line.
    size_t q = area.find_first_of("\"'");
    if (q == std::string_view::npos) {
      s.col = area.size();
    } else {
      s.quote = area[q];
      s.col = q + 1;
      finish_literal(s);
    }
  }
  return true;
}

// Loads the next line of s into s.area. Returns false at the end of s.
bool Lexer::next_line(Source& s) {
  for (;;) {
    if (s.pos >= s.text.size()) return false;
    LineBytes seen;
    if (s.file == 0) lineStarts_.push_back(s.pos);
    const size_t eol = search_.end(s.text.data(), s.pos, s.text.size(), seen);
    std::string_view ln(s.text.data() + s.pos, eol - s.pos);
    s.pos = eol + 1;
    ++s.line;
    if (seen.binary && s.file == 0) {
      // Not COBOL text: the scan is given up (cobol_scan says so).
      binaryLine_ = s.line;
      s.pos = s.text.size();
      return false;
    }
    if (!ln.empty() && ln.back() == '\r') ln.remove_suffix(1);
    // The scanner warns of code past column 72 from what is counted here,
    // so that it does not walk the lines again: most are not that long.
    if (runs_across_column_72(ln) && s.file == 0 && code_past_column_72(ln) && wide_.count++ == 0)
      wide_.first = s.line;
    if (seen.tabs) {
      if (s.format != SourceFormat::Free) tab_comment(s, ln);
      s.expanded.clear();
      for (char c : ln) {
        if (c == '\t') {
          do s.expanded.push_back(' ');
          while (s.expanded.size() % 8 != 0);
        } else {
          s.expanded.push_back(c);
        }
      }
      ln = s.expanded;
    }
    bool continued = s.inLiteral;
    s.inLiteral = false;
    // A directive starts with `>>` or `$` at the line's first non-blank
    // (after the sequence area): the first bytes of most lines tell that
    // they are none, without the directive's parse.
    const size_t from = s.format == SourceFormat::Free ? 0 : 6;
    const size_t first = skip_spaces(ln, from);
    const bool maybe = first < ln.size() && (ln[first] == '>' || (ln[first] == '$' && first == from));
    if (maybe ? directive(s, ln) : !active()) continue;
    if (s.format == SourceFormat::Free ? free_line(s, ln, first) : fixed_line(s, ln, continued, first)) return true;
  }
}

// A tab before column 7 of a fixed-format line stops at column 9, as cobc
// reads it, so a `*` or `/` right after it is program text, not a comment
// indicator: said once per file, as it most often ends in a sentence that
// seems to run to the end of the file.
void Lexer::tab_comment(Source& s, std::string_view ln) {
  if (s.tabWarned) return;
  size_t t = ln.find('\t');
  if (t >= 6) return;
  size_t k = ln.find_first_not_of(" \t", t);
  if (k == std::string_view::npos || (ln[k] != '*' && ln[k] != '/')) return;
  s.tabWarned = true;
  diags_.add(s.file, s.line, false,
             "a tab before column 7 puts this line's '" + std::string(1, ln[k]) +
                 "' past the indicator column (tabs stop every 8 columns): read as program text, not a comment");
}


// Takes a free-format line as the line in hand, `first` its first
// non-blank (its size when none). Returns false when it holds no program
// text (blank, or part of a comment entry).
bool Lexer::free_line(Source& s, std::string_view ln, size_t first) {
  if (first == ln.size()) return false;
  if (s.skipEntry) {
    std::string_view w = ln.substr(first);
    static const char* const stops[] = {"AUTHOR", "INSTALLATION", "DATE-WRITTEN", "DATE-COMPILED",
                                        "SECURITY", "REMARKS", "ENVIRONMENT", "DATA", "PROCEDURE",
                                        "ID", "IDENTIFICATION", "PROGRAM-ID", "END"};
    bool stop = false;
    for (const char* k : stops) {
      size_t n = std::strlen(k);
      if (w.size() >= n && iequal(w.substr(0, n), k) && (w.size() == n || !is_word_byte(w[n]))) stop = true;
    }
    if (!stop) return false;
    s.skipEntry = false;
  }
  if (!s.partial.empty() || !replacePartial_.empty()) ln = partial_replace(s, ln);
  s.area = ln;
  s.col = 0;
  s.areaCol = 0;
  s.areaAEnd = 0;
  s.areaEnd = trimmed(ln);
  return true;
}

namespace {

// The first place at or after i where the text of r stands in t (any
// case; at the edge of a word for LEADING and TRAILING), or npos.
size_t partial_hit(std::string_view t, const PartialReplacement& r, size_t i, FindFn find_either) {
  const size_t n = r.from.size();
  // The bytes that can start the text: its first (upper case) and, for a
  // letter, the same in lower case. Most lines hold neither.
  const unsigned char first = static_cast<unsigned char>(r.from[0]);
  const unsigned char lower = first >= 'A' && first <= 'Z' ? first + 32 : first;
  for (; i + n <= t.size(); ++i) {
    i = find_either(t.data(), i, t.size(), first, lower);
    if (i + n > t.size()) break;
    if (!iequal(t.substr(i, n), r.from)) continue;
    if (r.where == PartialReplacement::Leading && i > 0 && is_word_byte(t[i - 1])) continue;
    if (r.where == PartialReplacement::Trailing && i + n < t.size() && is_word_byte(t[i + n])) continue;
    return i;
  }
  return std::string_view::npos;
}

}  // namespace

// Applies the partial-word replacements in force (the member's REPLACING,
// then the REPLACE statement's) to the program text of a line. Replaced
// text is not searched again. Returns the text to read: `text` itself
// when nothing in it is replaced, which is most lines, so they cost no copy.
std::string_view Lexer::partial_replace(Source& s, std::string_view text) {
  std::string_view cur = text;
  std::string next;
  for (const auto* list : {&s.partial, &replacePartial_}) {
    for (const PartialReplacement& r : *list) {
      size_t hit = partial_hit(cur, r, 0, search_.find_either);
      if (hit == std::string_view::npos) continue;
      size_t i = 0;
      next.clear();
      for (; hit != std::string_view::npos; hit = partial_hit(cur, r, i, search_.find_either)) {
        next.append(cur.substr(i, hit - i)).append(r.to);
        i = hit + r.from.size();
      }
      next.append(cur.substr(i));
      s.replaced.swap(next);
      cur = s.replaced;
    }
  }
  return cur;
}

namespace {

// The words of a directive line: names and numbers, literals (without
// their quotes), parentheses and comparison operators; a `*>` comment ends
// it. Cannot fail.
std::vector<std::string> directive_words(std::string_view t) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == ' ' || c == ',' || c == ';' || c == '\t') {
      ++i;
    } else if (c == '*' && i + 1 < t.size() && t[i + 1] == '>') {
      break;
    } else if (c == '"' || c == '\'') {
      size_t e = t.find(c, i + 1);
      if (e == std::string_view::npos) e = t.size();
      w.push_back("\"" + std::string(t.substr(i + 1, e - i - 1)));
      i = e + 1;
    } else if (c == '(' || c == ')') {
      w.emplace_back(1, c);
      ++i;
    } else if (c == '=' || c == '<' || c == '>') {
      size_t e = i + 1;
      while (e < t.size() && (t[e] == '=' || t[e] == '<' || t[e] == '>')) ++e;
      w.emplace_back(t.substr(i, e - i));
      i = e;
    } else {
      size_t e = i;
      std::string x;
      while (e < t.size() && !std::strchr(" ,;\t\"'()=<>", t[e])) x.push_back(upper(t[e++]));
      w.push_back(std::move(x));
      i = e;
    }
  }
  return w;
}

// The format a directive names: FREE, FIXED or VARIABLE (as a word or a
// literal). Returns false when it names none.
bool format_named(const std::string& w, SourceFormat& f) {
  std::string v = !w.empty() && w[0] == '"' ? w.substr(1) : w;
  for (char& c : v) c = upper(c);
  if (v == "FREE") f = SourceFormat::Free;
  else if (v == "FIXED") f = SourceFormat::Fixed;
  else if (v == "VARIABLE") f = SourceFormat::Variable;
  else return false;
  return true;
}

}  // namespace

// The value of a directive operand: a literal's text, a defined name's
// value, or the word itself (a number). Cannot fail.
std::string Lexer::operand_value(const std::string& w) const {
  if (!w.empty() && w[0] == '"') return w.substr(1);
  auto d = defines_.find(w);
  return d == defines_.end() ? w : d->second;
}

// Evaluates a >>IF / >>ELIF condition from words[i..]: `name IS [NOT]
// DEFINED`, `a [IS] [NOT] op b` with op one of = < > <= >= <> (or EQUAL,
// GREATER, LESS [THAN|TO] [OR EQUAL]), joined by AND and OR from left to
// right. Numbers compare as numbers, other values as text. Cannot fail.
bool Lexer::condition(const std::vector<std::string>& w, size_t i) const {
  bool result = false;
  std::string join = "OR";
  while (i < w.size()) {
    std::string a = w[i++];
    if (i < w.size() && w[i] == "IS") ++i;
    bool neg = i < w.size() && w[i] == "NOT";
    if (neg) ++i;
    bool v;
    if (i < w.size() && w[i] == "DEFINED") {
      ++i;
      v = defines_.count(a) != 0;
    } else {
      std::string op;
      while (i < w.size() && (w[i] == "EQUAL" || w[i] == "GREATER" || w[i] == "LESS" || w[i] == "THAN" ||
                              w[i] == "TO" || w[i] == "OR" || w[i][0] == '=' || w[i][0] == '<' || w[i][0] == '>')) {
        const std::string& x = w[i++];
        if (x == "EQUAL") op += "=";
        else if (x == "GREATER") op += ">";
        else if (x == "LESS") op += "<";
        else if (x != "THAN" && x != "TO" && x != "OR") op += x;
      }
      std::string b = i < w.size() ? w[i++] : std::string();
      std::string va = operand_value(a), vb = operand_value(b);
      char* ea = nullptr;
      char* eb = nullptr;
      double na = std::strtod(va.c_str(), &ea), nb = std::strtod(vb.c_str(), &eb);
      bool numeric = !va.empty() && !vb.empty() && *ea == 0 && *eb == 0;
      int cmp = numeric ? (na < nb ? -1 : na > nb) : va.compare(vb) < 0 ? -1 : va.compare(vb) > 0;
      if (op == "=" || op == "==") v = cmp == 0;
      else if (op == "<>") v = cmp != 0;
      else if (op == "<") v = cmp < 0;
      else if (op == ">") v = cmp > 0;
      else if (op == "<=" || op == "=<") v = cmp <= 0;
      else if (op == ">=" || op == "=>") v = cmp >= 0;
      else v = false;
    }
    if (neg) v = !v;
    result = join == "AND" ? result && v : result || v;
    if (i < w.size() && (w[i] == "AND" || w[i] == "OR")) join = w[i++];
    else break;
  }
  return result;
}

// Whether lines are read at all: every enclosing >>IF branch is taken.
bool Lexer::active() const {
  return conds_.empty() || conds_.back().active;
}

// >>IF, >>ELIF, >>ELSE, >>END-IF (and $IF, $ELSE, $END). Returns false
// when `verb` is none of them.
bool Lexer::conditional(const std::string& verb, const std::vector<std::string>& w) {
  if (verb == "IF") {
    bool outer = active();
    bool v = outer && condition(w, 1);
    conds_.push_back(Cond{v, v, outer});
  } else if (verb == "ELIF" || verb == "ELSE-IF") {
    if (conds_.empty()) return true;
    Cond& c = conds_.back();
    c.active = c.outer && !c.taken && condition(w, 1);
    c.taken = c.taken || c.active;
  } else if (verb == "ELSE") {
    if (conds_.empty()) return true;
    Cond& c = conds_.back();
    c.active = c.outer && !c.taken;
    c.taken = true;
  } else if (verb == "END-IF" || verb == "END") {
    if (!conds_.empty()) conds_.pop_back();
  } else {
    return false;
  }
  return true;
}

// >>DEFINE [CONSTANT] name AS value [OVERRIDE], >>DEFINE name AS
// PARAMETER (defined only when given on the command line), >>DEFINE name
// OFF. A name given with -D keeps its value unless OVERRIDE says otherwise.
void Lexer::define(const std::vector<std::string>& w) {
  size_t i = 1;
  if (i < w.size() && w[i] == "CONSTANT") ++i;
  if (i >= w.size()) return;
  const std::string& name = w[i++];
  if (i < w.size() && w[i] == "OFF") {
    defines_.erase(name);
    return;
  }
  if (i < w.size() && w[i] == "AS") ++i;
  if (i < w.size() && w[i] == "PARAMETER") return;
  std::string value = i < w.size() ? operand_value(w[i]) : std::string();
  bool override = std::find(w.begin() + long(i), w.end(), "OVERRIDE") != w.end();
  bool given = false;
  for (const auto& d : opts_.defines) given = given || upper_name(d.first) == name;
  if (!given || override || !defines_.count(name)) defines_[name] = value;
}

// Compiler directive lines, `>>WORD ...` or `$WORD ...` with any spacing
// and case: the source format, the conditional text, DEFINE; others are
// skipped. Lines of an inactive >>IF branch are skipped here too. Returns
// true for a line that is not program text.
bool Lexer::directive(Source& s, std::string_view ln) {
  size_t from = s.format == SourceFormat::Free ? 0 : 6;
  std::string_view rest = ln.size() > from ? ln.substr(from) : std::string_view();
  size_t f = skip_spaces(rest, 0);
  rest = rest.substr(f);
  bool chevrons = rest.size() >= 2 && rest[0] == '>' && rest[1] == '>';
  bool dollar = !chevrons && rest.size() >= 2 && rest[0] == '$' && f == 0;
  if (!chevrons && !dollar) return !active();
  std::vector<std::string> w = directive_words(rest.substr(chevrons ? 2 : 1));
  if (chevrons && rest.size() >= 3 && (rest[2] == 'D' || rest[2] == 'd') && (rest.size() == 3 || rest[3] == ' '))
    return !active() || !debugging;  // a free-format debug line: source only in debugging mode
  const std::string verb = w.empty() ? std::string() : w[0];
  if (conditional(verb, w) || !active()) return true;
  SourceFormat fmt;
  if (verb == "SOURCE") {
    for (size_t i = 1; i < w.size(); ++i)
      if (format_named(w[i], fmt)) s.format = fmt;
  } else if (verb == "SET") {
    // $SET SOURCEFORMAT"FREE", SOURCEFORMAT(FREE), SOURCEFORMAT "FREE"
    for (size_t i = 1; i + 1 < w.size(); ++i) {
      if (w[i] != "SOURCEFORMAT") continue;
      size_t k = w[i + 1] == "(" ? i + 2 : i + 1;
      if (k < w.size() && format_named(w[k], fmt)) s.format = fmt;
    }
  } else if (verb == "DEFINE") {
    define(w);
  }
  return true;
}

uint32_t binary_line(std::string_view text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // A word at a time: only a word holding a control character (most
    // often a line end) is looked at byte by byte.
    if (i + sizeof(Swar) <= n && !swar_has_below(swar_load(text.data() + i), 0x20)) {
      i += sizeof(Swar);
      continue;
    }
    for (size_t stop = std::min(n, i + sizeof(Swar)); i < stop; ++i)
      if (binary_byte(p[i])) return uint32_t(1 + std::count(text.begin(), text.begin() + long(i), '\n'));
  }
  return 0;
}

std::vector<size_t> Lexer::take_line_starts() {
  std::vector<size_t> starts = std::move(lineStarts_);
  if (starts.empty()) starts.push_back(0);
  // A final line end starts one more line, empty, which no read visits.
  if (!mainText_.empty() && mainText_.back() == '\n') starts.push_back(mainText_.size());
  return starts;
}

WideLines Lexer::wide_lines() const {
  WideLines wide = wide_;
  if (main_ && main_->pos < main_->text.size()) count_code_past_column_72(main_->text.substr(main_->pos), main_->line, wide);
  return wide;
}

uint32_t Lexer::binary_line() const {
  if (binaryLine_ || !main_ || main_->pos >= main_->text.size()) return binaryLine_;
  uint32_t rest = front::binary_line(main_->text.substr(main_->pos));
  return rest ? main_->line + rest : 0;
}

}  // namespace front

bool cobol_read_file(const std::string& path, std::string& out) {
  // Only a regular file has a size to read: a folder opens on Linux with a
  // size that is none, and a pipe or a device may never end.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  // C stdio: under Wine it costs half of what an ifstream does.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  long size = ok ? std::ftell(f) : -1;
  ok = size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    out.resize(size_t(size));
    ok = size == 0 || std::fread(out.data(), 1, size_t(size), f) == size_t(size);
  }
  std::fclose(f);
  return ok;
}

std::string cobol_read_error(const std::string& path) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(st)) return "a folder, not a file";
  if (!std::filesystem::exists(st)) return "no such file";
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  int e = errno;
  if (f) std::fclose(f);
  return std::string("cannot read the file") + (e ? std::string(": ") + std::strerror(e) : std::string());
}

}  // namespace vetaid::cobol
