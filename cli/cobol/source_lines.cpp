// Source lines: the program text of each line of a source in its reference
// format. Fixed format has a sequence area (columns 1-6), an indicator
// (column 7: `*` and `/` comments, `-` continuation, `D` debug lines) and
// the text of areas A and B up to column 72; free format is all text.
// Tabs are expanded to the next multiple of eight columns. Directive lines
// (`>>SOURCE FORMAT`, `$SET SOURCEFORMAT`) switch the format and are not
// text; the comment entries of the identification division are dropped
// here too. This unit also reads files and tells binary data apart.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/cobol/front.h"

namespace vetaid::cobol {

namespace front {

namespace {

// The end of the line that starts at `from` (the index of its '\n', or
// the text's size); `tabs` tells whether it holds a tab. Eight bytes at a
// time: the C library's memchr is a byte loop under Wine.
size_t line_end(std::string_view text, size_t from, bool& tabs) {
  const char* p = text.data();
  const size_t n = text.size();
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  size_t i = from;
  while (i + 8 <= n) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    uint64_t nl = x ^ (ones * '\n'), tab = x ^ (ones * '\t');
    if (((nl - ones) & ~nl & highs) | ((tab - ones) & ~tab & highs)) break;
    i += 8;
  }
  for (; i < n; ++i) {
    if (p[i] == '\n') return i;
    if (p[i] == '\t') tabs = true;
  }
  return n;
}


// Index after the last non-blank byte of `a`. Cannot fail.
size_t text_end(std::string_view a) {
  size_t e = a.size();
  while (e > 0 && a[e - 1] == ' ') --e;
  return e;
}

}  // namespace

// True when the next line of s is a fixed-format continuation line.
bool continuation_follows(const Source& s) {
  if (s.pos >= s.text.size()) return false;
  std::string_view rest = s.text.substr(s.pos, 8);
  return rest.size() > 6 && rest.substr(0, 7).find('\t') == std::string_view::npos && rest[6] == '-';
}

// Loads the next line of s into s.area. Returns false at the end of s.
bool Lexer::next_line(Source& s) {
  for (;;) {
    if (s.pos >= s.text.size()) return false;
    bool tabs = false;
    size_t eol = line_end(s.text, s.pos, tabs);
    std::string_view ln = s.text.substr(s.pos, eol - s.pos);
    s.pos = eol + 1;
    ++s.line;
    if (!ln.empty() && ln.back() == '\r') ln.remove_suffix(1);
    if (tabs) {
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
    if (directive(s, ln)) continue;
    if (s.format == SourceFormat::Fixed ? fixed_line(s, ln, continued) : free_line(s, ln)) return true;
  }
}

// Takes a fixed-format line as the line in hand. Returns false when it
// holds no program text (a comment, an inactive debug line, a comment entry).
bool Lexer::fixed_line(Source& s, std::string_view ln, bool continued) {
  if (ln.size() <= 6) return false;
  char ind = ln[6];
  std::string_view area = ln.size() > 7 ? ln.substr(7, std::min<size_t>(ln.size(), 72) - 7) : std::string_view();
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
  s.col = 0;
  s.areaCol = 7;
  s.areaAEnd = 4;
  s.areaEnd = text_end(area);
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

// Takes a free-format line as the line in hand. Returns false when it
// holds no program text (blank, or part of a comment entry).
bool Lexer::free_line(Source& s, std::string_view ln) {
  size_t first = ln.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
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
  s.area = ln;
  s.col = 0;
  s.areaCol = 0;
  s.areaAEnd = 0;
  s.areaEnd = text_end(ln);
  return true;
}

// Compiler directives: >>SOURCE FORMAT and $SET SOURCEFORMAT switch the
// format; other >> directives are skipped. Returns true for a directive
// line.
bool Lexer::directive(Source& s, std::string_view ln) {
  size_t from = s.format == SourceFormat::Fixed ? 6 : 0;
  if (ln.size() <= from) return false;
  std::string_view rest = ln.substr(from);
  size_t f = rest.find_first_not_of(' ');
  if (f == std::string_view::npos) return false;
  rest = rest.substr(f);
  bool chevrons = rest.size() >= 2 && rest[0] == '>' && rest[1] == '>';
  bool dollar = rest.size() >= 4 && rest[0] == '$' && iequal(rest.substr(1, 3), "SET");
  if (!chevrons && !dollar) return false;
  if (chevrons && rest.size() >= 3 && (rest[2] == 'D' || rest[2] == 'd') &&
      (rest.size() == 3 || rest[3] == ' ')) {
    return !debugging;  // a free-format debug line: source only in debugging mode
  }
  std::string up;
  for (char c : rest) up.push_back(upper(c));
  if (chevrons && up.compare(2, 6, "SOURCE") == 0) {
    if (up.find("FREE") != std::string::npos) s.format = SourceFormat::Free;
    else if (up.find("FIXED") != std::string::npos) s.format = SourceFormat::Fixed;
  } else if (dollar && up.find("SOURCEFORMAT") != std::string::npos) {
    if (up.find("FREE") != std::string::npos) s.format = SourceFormat::Free;
    else if (up.find("FIXED") != std::string::npos) s.format = SourceFormat::Fixed;
  }
  return true;
}

uint32_t binary_line(std::string_view text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  size_t i = 0;
  while (i < n) {
    // Eight bytes at a time: only a word holding a byte below 0x20 (most
    // often a line end) is looked at byte by byte.
    if (i + 8 <= n) {
      uint64_t x;
      std::memcpy(&x, p + i, 8);
      if (!((x - ones * 0x20) & ~x & highs)) {
        i += 8;
        continue;
      }
    }
    for (size_t stop = std::min(n, i + 8); i < stop; ++i) {
      unsigned char c = p[i];
      if (c < 0x20 && c != '\n' && c != '\t' && c != '\r' && c != '\f' && c != '\v' && c != 0x1a)
        return uint32_t(1 + std::count(text.begin(), text.begin() + long(i), '\n'));
    }
  }
  return 0;
}

}  // namespace front

bool cobol_read_file(const std::string& path, std::string& out) {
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

}  // namespace vetaid::cobol
