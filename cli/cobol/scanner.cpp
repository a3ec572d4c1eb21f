// The COBOL procedure-division scanner: a line reader per source (fixed or
// free format), a lexer over a stack of sources (the file and its copy
// members), a parser that records each program's procedures and the
// statements that matter to the analysis, and a second pass that resolves
// procedure names and writes the collection calls.
#include "cli/cobol/scanner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace vetaid::cobol {

namespace {

constexpr uint16_t NONE = 0xFFFF;
constexpr size_t MAX_TEXT = 63;     // longest word kept in a token (COBOL: 31)
constexpr int MAX_COPY_DEPTH = 16;

// Words that can never name a procedure. A sentence that starts with one of
// them is a statement, not a paragraph header, and a GO TO target list ends
// at one of them.
const std::unordered_set<std::string_view>& reserved_words() {
  static const std::unordered_set<std::string_view> words = {
      "ACCEPT", "ADD", "ALLOCATE", "ALTER", "AND", "AT", "BY", "CALL", "CANCEL",
      "CHAIN", "CLOSE", "COMMIT", "COMPUTE", "CONTINUE", "COPY", "DECLARATIVES",
      "DELETE", "DEPENDING", "DISABLE", "DISPLAY", "DIVIDE", "DIVISION", "ELSE",
      "ENABLE", "END", "END-ACCEPT", "END-ADD", "END-CALL", "END-CHAIN",
      "END-COMPUTE", "END-DELETE", "END-DISPLAY", "END-DIVIDE", "END-EVALUATE",
      "END-EXEC", "END-IF", "END-INVOKE", "END-JSON", "END-MULTIPLY",
      "END-OF-PAGE", "END-PERFORM", "END-READ", "END-RECEIVE", "END-RETURN",
      "END-REWRITE", "END-SEARCH", "END-SEND", "END-START", "END-STRING",
      "END-SUBTRACT", "END-UNSTRING", "END-WRITE", "END-XML", "ENTRY", "EOP",
      "EVALUATE", "EXCEPTION", "EXEC", "EXECUTE", "EXHIBIT", "EXIT", "FOREVER", "FREE",
      "GENERATE", "GIVING", "GO", "GOBACK", "ID", "IDENTIFICATION", "IF", "IN", "INITIALIZE",
      "INITIATE", "INPUT", "INSPECT", "INVALID", "INVOKE", "IS", "JSON", "MERGE", "MOVE",
      "MULTIPLY", "NEXT", "NOT", "OF", "ON", "OPEN", "OR", "OUTPUT", "OVERFLOW", "PERFORM",
      "PROCEDURE", "PROCEED", "PROGRAM", "PROGRAM-ID", "PURGE", "RAISE", "READ",
      "READY", "RECEIVE", "RELEASE", "REPLACE", "RESET", "RESUME", "RETURN",
      "REWRITE", "ROLLBACK", "SEARCH", "SECTION", "SEND", "SERVICE", "SET",
      "SIZE", "SORT", "START", "STOP", "STRING", "SUBTRACT", "SUPPRESS",
      "TERMINATE", "TEST", "THEN", "THROUGH", "THRU", "TIMES", "TO", "TRACE", "TRANSFORM",
      "UNLOCK", "UNSTRING", "UNTIL", "USE", "USING", "VALIDATE", "VARYING",
      "WHEN", "WITH", "WRITE", "XML",
  };
  return words;
}

// Whether a word (upper case) is reserved; a (first byte, length) filter
// turns most words away before the hash lookup. Cannot fail.
bool is_reserved(std::string_view w) {
  static const auto filter = [] {
    std::vector<uint32_t> f(256, 0);
    for (std::string_view r : reserved_words()) f[static_cast<unsigned char>(r[0])] |= 1u << std::min<size_t>(r.size(), 31);
    return f;
  }();
  if (w.empty() || !(filter[static_cast<unsigned char>(w[0])] & (1u << std::min<size_t>(w.size(), 31)))) return false;
  return reserved_words().count(w) != 0;
}

// Scope terminators of statements that take conditional phrases (AT END,
// INVALID KEY, ON SIZE ERROR, ON OVERFLOW, ON EXCEPTION).
const std::unordered_set<std::string_view>& phrase_terminators() {
  static const std::unordered_set<std::string_view> words = {
      "END-ACCEPT", "END-ADD", "END-CALL", "END-CHAIN", "END-COMPUTE",
      "END-DELETE", "END-DISPLAY", "END-DIVIDE", "END-INVOKE", "END-JSON",
      "END-MULTIPLY", "END-READ", "END-RECEIVE", "END-RETURN", "END-REWRITE",
      "END-SEND", "END-START", "END-STRING", "END-SUBTRACT", "END-UNSTRING",
      "END-WRITE", "END-XML",
  };
  return words;
}

// Byte classes of the lexer, one table lookup per byte.
constexpr uint8_t C_WORD = 1, C_DIGIT = 2, C_BLANK = 4;
struct ByteClasses {
  uint8_t cls[256] = {};
  char up[256] = {};
  ByteClasses() {
    for (int c = 0; c < 256; ++c) {
      up[c] = char(c);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c >= 0x80) cls[c] |= C_WORD;
      if (c >= '0' && c <= '9') cls[c] |= C_WORD | C_DIGIT;
      if (c == ' ' || c == ',' || c == ';') cls[c] |= C_BLANK;
      if (c >= 'a' && c <= 'z') up[c] = char(c - 32);
    }
  }
};
const ByteClasses kBytes;

inline bool is_word_byte(unsigned char c) { return kBytes.cls[c] & C_WORD; }
inline bool is_digit(unsigned char c) { return kBytes.cls[c] & C_DIGIT; }
inline char upper(char c) { return kBytes.up[static_cast<unsigned char>(c)]; }

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

enum class Tk : uint8_t { End, Word, Number, Literal, Period, Other };

struct Token {
  Tk kind = Tk::End;
  uint8_t len = 0;
  bool areaA = false;     // starts in area A (fixed format)
  uint16_t file = 0;
  uint32_t line = 0;
  char text[MAX_TEXT + 1];   // upper case for words; not terminated

  std::string_view sv() const { return {text, len}; }
  bool is(std::string_view w) const {
    return kind == Tk::Word && len == w.size() && std::memcmp(text, w.data(), len) == 0;
  }
  bool is_pseudo() const { return kind == Tk::Other && len == 2 && text[0] == '=' && text[1] == '='; }
  bool same(const Token& o) const {
    // A period closing pseudo-text (".==") is the separator period.
    bool dot = len == 1 && text[0] == '.', odot = o.len == 1 && o.text[0] == '.';
    if (dot || odot) return dot && odot;
    return kind == o.kind && sv() == o.sv();
  }
};

struct Replacement {
  std::vector<Token> from, to;
};

// One source being read: the scanned file or a copy member.
struct Source {
  std::string owned;          // a copy member's text
  std::string_view text;
  size_t pos = 0;             // start of the next line
  uint32_t line = 0;          // number of the line in hand
  uint16_t file = 0;
  SourceFormat format = SourceFormat::Fixed;
  std::string expanded;       // the line in hand with its tabs expanded
  std::string_view area;      // program text of the line in hand
  size_t col = 0;             // next byte within area
  int areaAEnd = 0;           // area bytes before this index are area A
  size_t areaEnd = 0;         // index after the last non-blank byte of area
  bool inLiteral = false;     // a literal runs past the end of the line
  char quote = 0;
  bool skipEntry = false;     // skipping a comment entry
  std::vector<Replacement> replacing;
  std::vector<Token> pending;  // raw tokens not yet matched against replacing
  std::vector<Token> ready;    // tokens after replacing, next one last
};

struct Diags {
  std::vector<Diagnostic>* out;
  void add(uint16_t file, uint32_t line, bool error, std::string msg) {
    out->push_back(Diagnostic{file, line, error, std::move(msg)});
  }
};

std::string dir_of(const std::string& path) {
  size_t k = path.find_last_of("/\\");
  return k == std::string::npos ? std::string() : path.substr(0, k + 1);
}


// The lexer: tokens from the source on top of the stack, copy members
// expanded in place, REPLACING applied to their tokens.
class Lexer {
 public:
  Lexer(ScanResult& res, const ScanOptions& opts, Diags diags) : res_(res), opts_(opts), diags_(diags) {}

  void push_file(std::string_view text, uint16_t file, SourceFormat fmt) {
    auto s = std::make_unique<Source>();
    s->text = text;
    s->file = file;
    s->format = fmt;
    stack_.push_back(std::move(s));
  }

  // Token k positions ahead (0 = next, k < 4). Cannot fail.
  const Token& peek(size_t k = 0) {
    while (count_ <= k) {
      produce(ring_[(head_ + count_) % RING]);
      ++count_;
    }
    return ring_[(head_ + k) % RING];
  }
  // Consumes the next token. The reference stays valid until four more
  // tokens have been looked at. Cannot fail.
  const Token& next() {
    peek(0);
    const Token& t = ring_[head_];
    head_ = (head_ + 1) % RING;
    --count_;
    lastLine_ = t.line;
    lastFile_ = t.file;
    return t;
  }

  // Drops the rest of the line in hand and the lines after it up to the
  // next one that starts in area A: the comment entry of an identification
  // division paragraph, which may hold anything, quotes included.
  void skip_comment_entry() {
    if (count_ != 0 || stack_.empty()) return;
    Source& s = *stack_.back();
    s.col = s.area.size();
    s.inLiteral = false;
    s.skipEntry = true;
  }

  // EXEC SQL INCLUDE name END-EXEC: the member's text follows. Cannot fail
  // (a missing member is a diagnostic).
  void include_member(const Token& at, const Token& name) {
    if (count_ == 0) open_member(at, name, {});
  }

  bool debugging = false;      // WITH DEBUGGING MODE seen: D lines are source
  bool inProcedure = false;    // the parser is in a procedure division
  bool copyMissing = false;    // a copy member of the procedure division is missing

 private:
  // The next token after COPY expansion and the REPLACE statement in force.
  // Replaced text is not searched again.
  void produce(Token& t) {
    if (replace_.empty() && pending_.empty()) {
      expanded(t);
      // A REPLACE statement may just have been read: the token after it is
      // its first candidate.
      if (replace_.empty() || t.kind == Tk::End) return;
      pending_.push_back(t);
    }
    for (;;) {
      if (!ready_.empty()) {
        t = ready_.back();
        ready_.pop_back();
        return;
      }
      if (pending_.empty()) {
        Token x;
        expanded(x);
        if (x.kind == Tk::End) {
          t = x;
          return;
        }
        pending_.push_back(x);
      }
      // Enough tokens for the longest pattern first: reading them may meet
      // another REPLACE, which changes the patterns.
      size_t longest = 0;
      for (const Replacement& r : replace_) longest = std::max(longest, r.from.size());
      uint32_t gen = replaceGen_;
      while (pending_.size() < longest && replaceGen_ == gen) {
        Token x;
        expanded(x);
        if (x.kind == Tk::End) break;
        pending_.push_back(x);
      }
      if (replaceGen_ != gen) continue;
      bool matched = false;
      for (const Replacement& r : replace_) {
        if (r.from.empty() || pending_.size() < r.from.size()) continue;
        bool eq = true;
        for (size_t i = 0; i < r.from.size() && eq; ++i) eq = pending_[i].same(r.from[i]);
        if (!eq) continue;
        Token first = pending_[0];
        pending_.erase(pending_.begin(), pending_.begin() + long(r.from.size()));
        for (auto it = r.to.rbegin(); it != r.to.rend(); ++it) {
          Token x = *it;
          x.line = first.line;
          x.file = first.file;
          x.areaA = false;
          ready_.push_back(x);
        }
        if (!r.to.empty()) ready_.back().areaA = first.areaA;
        matched = true;
        break;
      }
      if (!matched) {
        t = pending_.front();
        pending_.erase(pending_.begin());
        return;
      }
    }
  }

  // The next token with COPY statements expanded.
  void expanded(Token& t) {
    for (;;) {
      if (stack_.empty()) {
        t.kind = Tk::End;
        t.len = 0;
        t.line = endLine_;
        t.file = endFile_;
        return;
      }
      Source& s = *stack_.back();
      if (!cooked(s, t)) {
        if (stack_.size() == 1) {
          endLine_ = s.line;
          endFile_ = s.file;
        }
        done_.push_back(std::move(stack_.back()));
        stack_.pop_back();
        continue;
      }
      if (t.kind == Tk::Word && (t.sv() == "COPY" || t.sv() == "REPLACE")) {
        if (t.sv() == "COPY") {
          copy_statement(t);
        } else {
          replace_statement(t);
        }
        continue;
      }
      return;
    }
  }

  // Next token of s after REPLACING. Returns false at the end of s.
  bool cooked(Source& s, Token& out) {
    if (s.replacing.empty()) return raw(s, out);
    for (;;) {
      if (!s.ready.empty()) {
        out = s.ready.back();
        s.ready.pop_back();
        return true;
      }
      if (s.pending.empty()) {
        Token t;
        if (!raw(s, t)) return false;
        s.pending.push_back(t);
      }
      bool matched = false;
      for (const Replacement& r : s.replacing) {
        while (s.pending.size() < r.from.size()) {
          Token t;
          if (!raw(s, t)) break;
          s.pending.push_back(t);
        }
        if (s.pending.size() < r.from.size() || r.from.empty()) continue;
        bool eq = true;
        for (size_t i = 0; i < r.from.size() && eq; ++i) eq = s.pending[i].same(r.from[i]);
        if (!eq) continue;
        uint32_t line = s.pending[0].line;
        s.pending.erase(s.pending.begin(), s.pending.begin() + long(r.from.size()));
        for (auto it = r.to.rbegin(); it != r.to.rend(); ++it) {
          Token t = *it;
          t.line = line;
          t.file = s.file;
          s.ready.push_back(t);
        }
        matched = true;
        break;
      }
      if (!matched) {
        out = s.pending.front();
        s.pending.erase(s.pending.begin());
        return true;
      }
    }
  }

  // The end of the line that starts at `from` (the index of its '\n', or
  // the text's size); `tabs` tells whether it holds a tab. Eight bytes at a
  // time: the C library's memchr is a byte loop under Wine.
  static size_t line_end(std::string_view text, size_t from, bool& tabs) {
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
  static size_t text_end(std::string_view a) {
    size_t e = a.size();
    while (e > 0 && a[e - 1] == ' ') --e;
    return e;
  }

  // Loads the next line of s into s.area. Returns false at the end of s.
  bool next_line(Source& s) {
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
      if (s.format == SourceFormat::Fixed) {
        if (ln.size() <= 6) continue;
        char ind = ln[6];
        std::string_view area = ln.size() > 7 ? ln.substr(7, std::min<size_t>(ln.size(), 72) - 7) : std::string_view();
        if (ind == '*' || ind == '/') continue;
        if ((ind == 'D' || ind == 'd') && !debugging) continue;
        if (s.skipEntry) {
          bool inA = false;
          for (size_t i = 0; i < area.size() && i < 4; ++i)
            if (area[i] != ' ') inA = true;
          if (!inA) continue;
          s.skipEntry = false;
        }
        s.area = area;
        s.col = 0;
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
      // Free format: the whole line is program text.
      size_t first = ln.find_first_not_of(' ');
      if (first == std::string_view::npos) continue;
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
        if (!stop) continue;
        s.skipEntry = false;
      }
      s.area = ln;
      s.col = 0;
      s.areaAEnd = 0;
      s.areaEnd = text_end(ln);
      return true;
    }
  }

  // Compiler directives: >>SOURCE FORMAT and $SET SOURCEFORMAT switch the
  // format; other >> directives are skipped. Returns true for a directive
  // line.
  bool directive(Source& s, std::string_view ln) {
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

  // True when the next line of s is a fixed-format continuation line.
  static bool continuation_follows(const Source& s) {
    if (s.pos >= s.text.size()) return false;
    std::string_view rest = s.text.substr(s.pos, 8);
    return rest.size() > 6 && rest.substr(0, 7).find('\t') == std::string_view::npos && rest[6] == '-';
  }

  // Scans the rest of a literal from s.col; sets inLiteral when it runs to
  // the end of the line.
  void finish_literal(Source& s) {
    std::string_view a = s.area;
    size_t i = s.col;
    for (;;) {
      size_t q = i;
      while (q < a.size() && a[q] != s.quote) ++q;
      if (q >= a.size()) {
        s.col = a.size();
        s.inLiteral = true;
        return;
      }
      if (q + 1 < a.size() && a[q + 1] == s.quote) {
        i = q + 2;
        continue;
      }
      s.col = q + 1;
      return;
    }
  }

  // The next token of s without REPLACING. Returns false at the end of s.
  bool raw(Source& s, Token& t) {
    for (;;) {
      std::string_view a = s.area;
      size_t i = s.col;
      // Runs of blanks are long in COBOL: eight at a time first.
      while (i + 8 <= a.size()) {
        uint64_t x;
        std::memcpy(&x, a.data() + i, 8);
        if (x != 0x2020202020202020ull) break;
        i += 8;
      }
      while (i < a.size() && (kBytes.cls[static_cast<unsigned char>(a[i])] & C_BLANK)) ++i;
      if (i >= a.size()) {
        if (!next_line(s)) return false;
        continue;
      }
      t.file = s.file;
      t.line = s.line;
      t.areaA = int(i) < s.areaAEnd;
      unsigned char c = static_cast<unsigned char>(a[i]);
      if (c == '*' && i + 1 < a.size() && a[i + 1] == '>') {
        s.col = a.size();
        continue;
      }
      if (c == '"' || c == '\'') {
        s.quote = char(c);
        s.col = i + 1;
        size_t start = i + 1;
        finish_literal(s);
        size_t end = s.inLiteral ? s.col : s.col - 1;
        size_t n = std::min(end - start, MAX_TEXT);
        t.kind = Tk::Literal;
        t.len = uint8_t(n);
        std::memcpy(t.text, a.data() + start, n);
        return true;
      }
      if (c == '.' && (i + 1 >= a.size() || a[i + 1] == ' ' ||
                       (i + 2 < a.size() && a[i + 1] == '=' && a[i + 2] == '='))) {
        t.kind = Tk::Period;
        t.len = 1;
        t.text[0] = '.';
        s.col = i + 1;
        return true;
      }
      if (is_word_byte(c)) {
        size_t j = i;
        bool digits = true;
        size_t n = 0;
        for (;;) {
          while (j < a.size()) {
            unsigned char d = static_cast<unsigned char>(a[j]);
            uint8_t k = kBytes.cls[d];
            if (k & C_WORD) {
              digits = digits && (k & C_DIGIT);
            } else if ((d == '.' || d == ',') && digits && j + 1 < a.size() &&
                       is_digit(static_cast<unsigned char>(a[j + 1]))) {
              // a decimal point inside a numeric literal
            } else {
              break;
            }
            t.text[n] = kBytes.up[d];
            n += n < MAX_TEXT;
            ++j;
          }
          // A word that ends its line goes on at the first non-blank of a
          // continuation line.
          if (s.format != SourceFormat::Fixed || j < s.areaEnd ||
              !continuation_follows(s) || !next_line(s))
            break;
          a = s.area;
          j = a.find_first_not_of(' ');
          if (j == std::string_view::npos) j = a.size();
        }
        t.len = uint8_t(n);
        t.kind = digits ? Tk::Number : Tk::Word;
        s.col = j;
        return true;
      }
      t.kind = Tk::Other;
      if (c == '=' && i + 1 < a.size() && a[i + 1] == '=') {
        t.len = 2;
        t.text[0] = t.text[1] = '=';
        s.col = i + 2;
      } else {
        t.len = 1;
        t.text[0] = char(c);
        s.col = i + 1;
      }
      return true;
    }
  }

  // Tokens of the copy statement up to its period, from the source in hand.
  std::vector<Token> statement_tokens() {
    std::vector<Token> toks;
    Source& s = *stack_.back();
    bool pseudo = false;  // inside ==pseudo-text==, which may hold periods
    for (;;) {
      Token t;
      if (!cooked(s, t)) break;
      if (t.kind == Tk::Period && !pseudo) break;
      if (t.kind == Tk::Other && t.is_pseudo()) pseudo = !pseudo;
      toks.push_back(t);
    }
    return toks;
  }

  // Parses `REPLACING a BY b ...` from toks[i..]. Cannot fail.
  static std::vector<Replacement> parse_replacing(const std::vector<Token>& toks, size_t i) {
    std::vector<Replacement> reps;
    auto operand = [&](std::vector<Token>& out) {
      if (i >= toks.size()) return false;
      if (toks[i].kind == Tk::Other && toks[i].sv() == "==") {
        ++i;
        while (i < toks.size() && !(toks[i].kind == Tk::Other && toks[i].sv() == "==")) out.push_back(toks[i++]);
        if (i < toks.size()) ++i;
        return true;
      }
      // An identifier or word: up to the next BY or the next operand.
      out.push_back(toks[i++]);
      while (i + 1 < toks.size() && (toks[i].is("OF") || toks[i].is("IN"))) {
        out.push_back(toks[i++]);
        out.push_back(toks[i++]);
      }
      return true;
    };
    while (i < toks.size()) {
      if (toks[i].is("LEADING") || toks[i].is("TRAILING")) ++i;
      Replacement r;
      if (!operand(r.from)) break;
      if (i >= toks.size() || !toks[i].is("BY")) break;
      ++i;
      if (!operand(r.to)) break;
      reps.push_back(std::move(r));
    }
    return reps;
  }

  void copy_statement(const Token& copyTok) {
    std::vector<Token> toks = statement_tokens();
    if (toks.empty()) {
      diags_.add(copyTok.file, copyTok.line, inProcedure, "COPY without a member name");
      if (inProcedure) copyMissing = true;
      return;
    }
    std::string member(toks[0].sv());
    size_t i = 1;
    if (i + 1 < toks.size() && (toks[i].is("OF") || toks[i].is("IN"))) i += 2;
    if (i < toks.size() && toks[i].is("SUPPRESS")) ++i;
    std::vector<Replacement> reps;
    if (i < toks.size() && toks[i].is("REPLACING")) reps = parse_replacing(toks, i + 1);
    open_member(copyTok, toks[0], std::move(reps));
  }

  void open_member(const Token& copyTok, const Token& nameTok, std::vector<Replacement> reps) {
    std::string member(nameTok.sv());
    if (stack_.size() >= MAX_COPY_DEPTH) {
      diags_.add(copyTok.file, copyTok.line, true, "COPY " + member + " nested too deeply");
      if (inProcedure) copyMissing = true;
      return;
    }
    auto src = std::make_unique<Source>();
    std::string found;
    if (!find_member(member, nameTok.kind == Tk::Literal, dir_of(res_.files[copyTok.file]), src->owned, found)) {
      diags_.add(copyTok.file, copyTok.line, inProcedure, "copy member " + member + " not found");
      if (inProcedure) copyMissing = true;
      return;
    }
    for (const auto& open : stack_) {
      if (res_.files[open->file] == found) {
        diags_.add(copyTok.file, copyTok.line, true, "COPY " + member + " includes itself");
        if (inProcedure) copyMissing = true;
        return;
      }
    }
    res_.files.push_back(found);
    src->file = uint16_t(std::min<size_t>(res_.files.size() - 1, 0xFFFE));
    src->text = src->owned;
    src->format = stack_.back()->format;
    src->replacing = std::move(reps);
    stack_.push_back(std::move(src));
  }

  // REPLACE pseudo-text BY pseudo-text ... . holds for the text that
  // follows, up to the next REPLACE; REPLACE OFF ends it.
  void replace_statement(const Token& tok) {
    std::vector<Token> toks = statement_tokens();
    ++replaceGen_;
    if (!toks.empty() && toks[0].is("OFF")) {
      replace_.clear();
      return;
    }
    size_t from = !toks.empty() && toks[0].is("ALSO") ? 1 : 0;
    std::vector<Replacement> reps = parse_replacing(toks, from);
    if (reps.empty()) diags_.add(tok.file, tok.line, false, "REPLACE statement not understood");
    if (from == 0) replace_.clear();
    for (Replacement& r : reps) replace_.push_back(std::move(r));
  }

  // Looks `member` up in the including file's folder, then in the copy
  // folders: as written, in lower case, and with the usual extensions.
  // Each folder is listed once (a failed open per guess costs dearly under
  // Wine). Returns false when no folder has it.
  bool find_member(const std::string& member, bool literal, const std::string& ownDir, std::string& text,
                   std::string& found) {
    CopyCache& cache = opts_.cache ? *opts_.cache : ownCache_;
    std::vector<std::string> dirs;
    dirs.push_back(ownDir);
    for (const std::string& d : opts_.copyDirs) {
      std::string dd = d;
      if (!dd.empty() && dd.back() != '/' && dd.back() != '\\') dd.push_back('/');
      dirs.push_back(dd);
    }
    std::string lower;
    for (char c : member) lower.push_back((c >= 'A' && c <= 'Z') ? char(c + 32) : c);
    static const char* const exts[] = {"", ".cpy", ".CPY", ".cbl", ".CBL", ".cob", ".COB", ".copy"};
    for (const std::string& d : dirs) {
      auto listed = cache.folders.find(d);
      if (listed == cache.folders.end()) listed = cache.folders.emplace(d, list_folder(d)).first;
      for (const std::string* name : {&member, static_cast<const std::string*>(&lower)}) {
        for (const char* e : exts) {
          if (literal && *e && name == &lower) continue;
          std::string leaf = *name + e;
          if (!listed->second.count(leaf)) continue;
          std::string p = d + leaf;
          auto known = cache.members.find(p);
          if (known == cache.members.end()) {
            std::string t;
            if (!cobol_read_file(p, t)) continue;
            known = cache.members.emplace(p, std::move(t)).first;
          }
          text = known->second;
          found = p;
          return true;
        }
      }
    }
    return false;
  }

  // The names of the files in folder `dir` ("" is the current folder).
  static std::unordered_set<std::string> list_folder(const std::string& dir) {
    std::unordered_set<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      names.insert(it->path().filename().string());
    return names;
  }


  ScanResult& res_;
  const ScanOptions& opts_;
  CopyCache ownCache_;
  Diags diags_;
  std::vector<std::unique_ptr<Source>> stack_;
  std::vector<std::unique_ptr<Source>> done_;   // sources read to their end
  std::vector<Replacement> replace_;   // the REPLACE statement in force
  std::vector<Token> pending_;          // tokens not yet matched against it
  std::vector<Token> ready_;            // replacement tokens, next one last
  uint32_t replaceGen_ = 0;             // counts REPLACE statements
  static constexpr size_t RING = 8;
  Token ring_[RING];
  size_t head_ = 0, count_ = 0;
  uint32_t lastLine_ = 0, endLine_ = 0;
  uint16_t lastFile_ = 0, endFile_ = 0;
};

// ---- What the parser records --------------------------------------------

struct Ref {
  std::string name, qual;
  uint16_t file = 0;
  uint32_t line = 0;
};

enum class Ev : uint8_t { Goto, Perform, Exit };

struct Event {
  Ev kind;
  uint16_t proc;     // the procedure that holds the statement
  Ref a, b;          // Perform: a THRU b (b.name empty when alone); Goto: a
};

struct ProcIR {
  Procedure p;
};

struct AlterIR {
  Ref from, to;
  uint16_t section;  // section of the ALTER statement
  uint16_t proc;     // procedure of the ALTER statement
};

struct ProgIR {
  Program prog;
  std::vector<ProcIR> procs;
  std::vector<Event> events;   // in source order, so grouped by procedure
  std::vector<AlterIR> alters;
  std::vector<uint16_t> declSections;
  uint16_t mainStart = NONE;   // first procedure after the declaratives
  bool hasProcedure = false;
};

// ---- The parser ----------------------------------------------------------

class Parser {
 public:
  Parser(Lexer& lx, ScanResult& res, Diags d) : lx_(lx), res_(res), diags_(d) {}

  void run() {
    ProgIR* cur = nullptr;
    bool inIdDivision = false;
    for (;;) {
      const Token& t = lx_.peek();
      if (t.kind == Tk::End) break;
      // Outside the procedure divisions only a few words matter; their
      // first letters turn the rest away at once.
      if (t.kind != Tk::Word || !std::strchr("ADEIPRS", t.text[0])) {
        lx_.next();
        continue;
      }
      if ((t.is("IDENTIFICATION") || t.is("ID")) && lx_.peek(1).is("DIVISION")) {
        Token h = lx_.next();
        lx_.next();
        if (lx_.peek().kind == Tk::Period) lx_.next();
        cur = new_program(h);
        inIdDivision = true;
        continue;
      }
      if (t.is("PROGRAM-ID")) {
        Token h = lx_.next();
        if (lx_.peek().kind == Tk::Period) lx_.next();
        if (!cur || !cur->prog.name.empty() || cur->hasProcedure) {
          cur = new_program(h);
        }
        const Token& n = lx_.peek();
        if (n.kind == Tk::Word || n.kind == Tk::Literal || n.kind == Tk::Number) {
          cur->prog.name = std::string(n.sv());
          if (n.kind == Tk::Literal)
            for (char& c : cur->prog.name) c = upper(c);
          lx_.next();
        }
        inIdDivision = true;
        continue;
      }
      if (inIdDivision && (t.is("AUTHOR") || t.is("INSTALLATION") || t.is("DATE-WRITTEN") ||
                           t.is("DATE-COMPILED") || t.is("SECURITY") || t.is("REMARKS")) &&
          lx_.peek(1).kind == Tk::Period) {
        lx_.next();
        lx_.next();
        lx_.skip_comment_entry();
        continue;
      }
      if ((t.is("ENVIRONMENT") || t.is("DATA")) && lx_.peek(1).is("DIVISION")) inIdDivision = false;
      if (t.is("DEBUGGING") && lx_.peek(1).is("MODE")) lx_.debugging = true;
      if (t.is("PROCEDURE") && lx_.peek(1).is("DIVISION")) {
        Token h = lx_.next();
        lx_.next();
        inIdDivision = false;
        if (!cur || cur->hasProcedure) cur = new_program(h);
        procedure_division(*cur, h);
        finish(*cur);
        cur = nullptr;
        continue;
      }
      lx_.next();
    }
  }

  std::vector<std::unique_ptr<ProgIR>> programs;

 private:
  ProgIR* new_program(const Token& h) {
    programs.push_back(std::make_unique<ProgIR>());
    ProgIR* p = programs.back().get();
    p->prog.file = h.file;
    p->prog.line = h.line;
    return p;
  }

  // --- procedure division ---

  void procedure_division(ProgIR& p, const Token& header) {
    p.hasProcedure = true;
    p.prog.procLine = header.line;
    prog_ = &p;
    lx_.inProcedure = true;
    // The header: USING / RETURNING / CHAINING phrases up to its period.
    for (;;) {
      const Token& t = lx_.peek();
      if (t.kind == Tk::End) {
        truncated(header, "the file ends inside the PROCEDURE DIVISION header");
        lx_.inProcedure = false;
        return;
      }
      if (t.kind == Tk::Period) {
        lx_.next();
        break;
      }
      lx_.next();
    }
    curSection_ = NONE;
    openPara_ = openSect_ = NONE;
    inDecl_ = false;
    afterDecl_ = false;
    terminated_ = false;
    scopes_.clear();
    bool sentenceStart = true;
    bool inSentence = false;  // tokens since the last period
    uint16_t lastFile = header.file;  // where the last token was, for truncation
    uint32_t lastLine = header.line;
    for (;;) {
      const Token& t = lx_.peek();
      if (t.kind == Tk::End) {
        if (inDecl_) truncated(lastFile, lastLine, "the file ends inside the DECLARATIVES");
        else if (inSentence) truncated(lastFile, lastLine, "the file ends inside a sentence (no final period)");
        break;
      }
      lastFile = t.file;
      lastLine = t.line;
      if (t.kind == Tk::Word) {
        if ((t.is("IDENTIFICATION") || t.is("ID")) && lx_.peek(1).is("DIVISION")) break;
        if (t.is("END") && lx_.peek(1).is("PROGRAM")) {
          lx_.next();
          lx_.next();
          if (lx_.peek().kind != Tk::Period) lx_.next();
          if (lx_.peek().kind == Tk::Period) lx_.next();
          break;
        }
        if (sentenceStart && t.is("PROGRAM-ID")) break;
      }
      // A name in area A starts a procedure even when the sentence before
      // it lacks its period (text from a copy member often follows one).
      if (sentenceStart || (t.areaA && t.kind != Tk::Period)) {
        if (header_at_sentence_start()) {
          sentenceStart = true;
          inSentence = false;
          scopes_.clear();
          continue;
        }
      }
      if (t.kind == Tk::Period) {
        lx_.next();
        sentenceStart = true;
        inSentence = false;
        scopes_.clear();
        continue;
      }
      sentenceStart = false;
      inSentence = true;
      if (cur_ == NONE) new_proc(ProcKind::Paragraph, "", t.file, t.line);
      if (cur_ != NONE) prog_->procs[cur_].p.statements = true;
      const Token& w = lx_.next();
      if (w.kind == Tk::Word) statement_word(w);
    }
    close_para();
    close_sect();
    if (cur_ != NONE) p.procs[cur_].p.falls = !terminated_;
    lx_.inProcedure = false;
    cur_ = NONE;
  }

  void truncated(uint16_t file, uint32_t line, const std::string& why) {
    diags_.add(file, line, true, "truncated program: " + why);
    prog_->prog.error = true;
  }
  void truncated(const Token& at, const std::string& why) { truncated(at.file, at.line, why); }

  // Section and paragraph headers, DECLARATIVES and END DECLARATIVES.
  // Returns true when it consumed one.
  bool header_at_sentence_start() {
    const Token& t = lx_.peek();
    const Token& n = lx_.peek(1);
    if (t.is("DECLARATIVES") && n.kind == Tk::Period) {
      lx_.next();
      lx_.next();
      inDecl_ = true;
      return true;
    }
    if (t.is("END") && n.is("DECLARATIVES")) {
      lx_.next();
      lx_.next();
      if (lx_.peek().kind == Tk::Period) lx_.next();
      close_para();
      close_sect();
      if (cur_ != NONE) prog_->procs[cur_].p.falls = !terminated_;
      inDecl_ = false;
      afterDecl_ = true;
      curSection_ = NONE;
      cur_ = NONE;
      return true;
    }
    bool nameLike = (t.kind == Tk::Word && !is_reserved(t.sv())) || t.kind == Tk::Number;
    if (!nameLike) return false;
    if (n.is("SECTION")) {
      Token name = lx_.next();
      lx_.next();
      int32_t seg = 0;
      if (lx_.peek().kind == Tk::Number) {
        Token num = lx_.next();
        seg = std::atoi(std::string(num.sv()).c_str());
      }
      if (lx_.peek().kind == Tk::Period) lx_.next();
      else diags_.add(name.file, name.line, false, "section header " + std::string(name.sv()) + " lacks its period");
      new_proc(ProcKind::Section, std::string(name.sv()), name.file, name.line, seg);
      return true;
    }
    if (n.kind == Tk::Period) {
      Token name = lx_.next();
      lx_.next();
      new_proc(ProcKind::Paragraph, std::string(name.sv()), name.file, name.line);
      return true;
    }
    return false;
  }

  void close_para() {
    if (openPara_ != NONE) prog_->procs[openPara_].p.lastProc = cur_;
    openPara_ = NONE;
  }
  void close_sect() {
    if (openSect_ != NONE) prog_->procs[openSect_].p.lastProc = cur_;
    openSect_ = NONE;
  }

  void new_proc(ProcKind kind, std::string name, uint16_t file, uint32_t line, int32_t seg = 0) {
    ProgIR& p = *prog_;
    if (p.procs.size() >= MAX_PROCS) {
      // Beyond every limit already; keep counting without storing more.
      ++overflow_;
      return;
    }
    bool reach = !terminated_;
    if (p.procs.empty()) reach = false;
    if (kind == ProcKind::Section && inDecl_) reach = false;
    if (afterDecl_ && p.mainStart == NONE) reach = false;
    if (cur_ != NONE) p.procs[cur_].p.falls = !terminated_;
    if (kind == ProcKind::Section) {
      close_para();
      close_sect();
    } else if (kind == ProcKind::Paragraph) {
      close_para();
    }
    uint16_t idx = uint16_t(p.procs.size());
    ProcIR pr;
    pr.p.name = std::move(name);
    pr.p.kind = kind;
    pr.p.file = file;
    pr.p.line = line;
    pr.p.lastProc = kind == ProcKind::Label ? NONE : idx;
    pr.p.segment = kind == ProcKind::Section ? seg : (curSection_ != NONE ? p.procs[curSection_].p.segment : 0);
    pr.p.reach = reach;
    pr.p.declarative = inDecl_;
    pr.p.falls = true;
    if (kind == ProcKind::Section) {
      curSection_ = idx;
      openSect_ = idx;
      if (inDecl_) p.declSections.push_back(idx);
    } else if (kind == ProcKind::Paragraph) {
      openPara_ = idx;
    }
    pr.p.section = curSection_;
    if (!inDecl_ && p.mainStart == NONE) p.mainStart = idx;
    p.procs.push_back(std::move(pr));
    cur_ = idx;
    terminated_ = false;
  }

  void add_event(Ev kind, Ref a, Ref b = Ref()) {
    if (cur_ == NONE || cur_ >= prog_->procs.size()) return;
    prog_->events.push_back(Event{kind, cur_, std::move(a), std::move(b)});
  }

  bool name_like(const Token& t) {
    return (t.kind == Tk::Word && !is_reserved(t.sv())) || t.kind == Tk::Number;
  }

  Ref parse_ref() {
    Token t = lx_.next();
    Ref r;
    r.name = std::string(t.sv());
    r.file = t.file;
    r.line = t.line;
    if ((lx_.peek().is("OF") || lx_.peek().is("IN")) && name_like(lx_.peek(1))) {
      lx_.next();
      r.qual = std::string(lx_.next().sv());
    }
    return r;
  }

  void transfer() {
    if (scopes_.empty()) terminated_ = true;
  }

  void pop_to(char kind) {
    auto it = std::find(scopes_.rbegin(), scopes_.rend(), kind);
    if (it == scopes_.rend()) return;
    scopes_.erase(std::prev(it.base()), scopes_.end());
  }
  void pop_above(const char* kinds) {
    while (!scopes_.empty() && !std::strchr(kinds, scopes_.back())) scopes_.pop_back();
  }
  void phrase() {
    if (scopes_.empty() || scopes_.back() != 'c') scopes_.push_back('c');
  }

  void statement_word(const Token& w) {
    std::string_view v = w.sv();
    switch (v[0]) {
      case 'A':
        if (v == "ALTER") return alter_statement();
        if (v == "AT" && (lx_.peek().is("END") || lx_.peek().is("END-OF-PAGE") || lx_.peek().is("EOP"))) return phrase();
        break;
      case 'E':
        if (v == "EXIT") {
          if (lx_.peek().is("PROGRAM")) {
            Token k = lx_.next();
            add_event(Ev::Exit, Ref{"", "", k.file, k.line});
            transfer();
          }
          return;
        }
        if (v == "END-IF") return pop_to('I');
        if (v == "ELSE") return pop_above("I");
        if (v == "EVALUATE") return scopes_.push_back('E');
        if (v == "END-EVALUATE") return pop_to('E');
        if (v == "END-PERFORM") return pop_to('P');
        if (v == "END-SEARCH") return pop_to('S');
        if (v == "ENTRY") return entry_statement(w);
        if (v == "EXEC" || v == "EXECUTE") return exec_statement(w);
        if (v == "END" || v == "EOP" || v == "END-OF-PAGE" || v == "EXCEPTION") return phrase();
        if (phrase_terminators().count(v)) {
          if (!scopes_.empty() && scopes_.back() == 'c') scopes_.pop_back();
        }
        return;
      case 'G':
        if (v == "GO") return goto_statement(w);
        if (v == "GOBACK") {
          add_event(Ev::Exit, Ref{"", "", w.file, w.line});
          return transfer();
        }
        break;
      case 'I':
        if (v == "IF") return scopes_.push_back('I');
        if (v == "INVALID") return phrase();
        if (v == "INPUT") return sort_procedure();
        break;
      case 'O':
        if (v == "OVERFLOW") return phrase();
        if (v == "OUTPUT") return sort_procedure();
        break;
      case 'P':
        if (v == "PERFORM") return perform_statement(w);
        break;
      case 'S':
        if (v == "STOP" && lx_.peek().is("RUN")) {
          lx_.next();
          add_event(Ev::Exit, Ref{"", "", w.file, w.line});
          return transfer();
        }
        if (v == "SEARCH") return scopes_.push_back('S');
        if (v == "SIZE" && lx_.peek().is("ERROR")) return phrase();
        break;
      case 'W':
        if (v == "WHEN") return pop_above("ES");
        break;
      default:
        break;
    }
  }

  void goto_statement(const Token& w) {
    if (lx_.peek().is("TO")) lx_.next();
    std::vector<Ref> targets;
    while (name_like(lx_.peek())) targets.push_back(parse_ref());
    bool depending = false;
    if (lx_.peek().is("DEPENDING")) {
      lx_.next();
      depending = true;
    }
    for (Ref& r : targets) add_event(Ev::Goto, std::move(r));
    if (targets.empty() && !depending) {
      // GO TO. whose target ALTER sets: control never falls past it.
      (void)w;
    }
    if (!depending) transfer();
  }

  void perform_statement(const Token&) {
    const Token& t = lx_.peek();
    bool outOfLine = name_like(t) && !lx_.peek(1).is("TIMES");
    if (!outOfLine) {
      scopes_.push_back('P');
      return;
    }
    Ref a = parse_ref();
    Ref b;
    if (lx_.peek().is("THRU") || lx_.peek().is("THROUGH")) {
      lx_.next();
      if (name_like(lx_.peek())) b = parse_ref();
    }
    add_event(Ev::Perform, std::move(a), std::move(b));
  }

  // SORT and MERGE run their INPUT and OUTPUT PROCEDURE as a PERFORM of
  // that range does, and return to the statement.
  void sort_procedure() {
    if (!lx_.peek().is("PROCEDURE")) return;
    lx_.next();
    if (lx_.peek().is("IS")) lx_.next();
    if (!name_like(lx_.peek())) return;
    Ref a = parse_ref();
    Ref b;
    if (lx_.peek().is("THRU") || lx_.peek().is("THROUGH")) {
      lx_.next();
      if (name_like(lx_.peek())) b = parse_ref();
    }
    add_event(Ev::Perform, std::move(a), std::move(b));
  }

  void alter_statement() {
    while (name_like(lx_.peek())) {
      AlterIR al;
      al.from = parse_ref();
      if (lx_.peek().is("TO")) lx_.next();
      if (lx_.peek().is("PROCEED")) {
        lx_.next();
        if (lx_.peek().is("TO")) lx_.next();
      }
      if (!name_like(lx_.peek())) {
        diags_.add(al.from.file, al.from.line, false, "ALTER " + al.from.name + " has no PROCEED TO target");
        return;
      }
      al.to = parse_ref();
      al.section = curSection_;
      al.proc = cur_;
      prog_->alters.push_back(std::move(al));
    }
  }

  void entry_statement(const Token& w) {
    if (lx_.peek().kind != Tk::Literal) return;
    Token lit = lx_.next();
    if (inDecl_) {
      diags_.add(w.file, w.line, false, "ENTRY in the DECLARATIVES ignored");
      return;
    }
    new_proc(ProcKind::Label, "ENTRY '" + std::string(lit.sv()) + "'", w.file, w.line);
    if (cur_ != NONE) {
      EntryPoint e;
      e.proc = cur_;
      e.name = std::string(lit.sv());
      e.file = w.file;
      e.line = w.line;
      prog_->prog.entries.push_back(std::move(e));
    }
  }

  void exec_statement(const Token& execTok) {
    const Token w = execTok;  // the ring moves on while the block is read
    std::vector<std::string> words;
    for (;;) {
      const Token& t = lx_.peek();
      if (t.kind == Tk::End) {
        truncated(w, "the file ends inside EXEC ... END-EXEC");
        return;
      }
      Token x = lx_.next();
      if (x.is("END-EXEC")) break;
      if (words.size() == 2 && words[0] == "SQL" && words[1] == "INCLUDE" &&
          (x.kind == Tk::Word || x.kind == Tk::Literal) && !x.is("SQLCA") && !x.is("SQLDA")) {
        if (lx_.peek().is("END-EXEC")) {
          // The member's text comes right after END-EXEC, before anything
          // else is read from this source.
          lx_.next();
          lx_.include_member(w, x);
          return;
        }
      }
      if (words.size() < 2 && x.kind == Tk::Word) words.emplace_back(x.sv());
    }
    if (words.size() == 2 && words[0] == "CICS" &&
        (words[1] == "RETURN" || words[1] == "XCTL" || words[1] == "ABEND")) {
      add_event(Ev::Exit, Ref{"", "", w.file, w.line});
      transfer();
    }
  }

  // --- second pass: names, limits and calls ---

  struct NameTable {
    // Keys view the procedures' names, which stay put while it is used.
    std::unordered_map<std::string_view, std::vector<uint16_t>> sections, paras;
  };

  // Resolves r as seen from `section`. Returns NONE (after a diagnostic)
  // when it names no procedure or more than one.
  uint16_t resolve(const ProgIR& p, const NameTable& names, const Ref& r, uint16_t section) {
    auto diag = [&](const std::string& what) {
      diags_.add(r.file, r.line, false, what + " procedure name " + r.name + (r.qual.empty() ? "" : " OF " + r.qual));
      return NONE;
    };
    if (!r.qual.empty()) {
      auto s = names.sections.find(r.qual);
      if (s == names.sections.end()) return diag("unknown");
      if (s->second.size() > 1) return diag("ambiguous");
      auto q = names.paras.find(r.name);
      if (q == names.paras.end()) return diag("unknown");
      for (uint16_t x : q->second)
        if (p.procs[x].p.section == s->second[0]) return x;
      return diag("unknown");
    }
    auto s = names.sections.find(r.name);
    auto q = names.paras.find(r.name);
    size_t ns = s == names.sections.end() ? 0 : s->second.size();
    size_t nq = q == names.paras.end() ? 0 : q->second.size();
    if (ns + nq == 0) return diag("unknown");
    if (ns == 1 && nq == 0) return s->second[0];
    if (ns == 0 && nq == 1) return q->second[0];
    if (ns == 0) {
      uint16_t hit = NONE;
      for (uint16_t x : q->second)
        if (p.procs[x].p.section == section && section != NONE) {
          if (hit != NONE) return diag("ambiguous");
          hit = x;
        }
      if (hit != NONE) return hit;
    }
    return diag("ambiguous");
  }

  void finish(ProgIR& p) {
    Program& prog = p.prog;
    if (prog.name.empty()) prog.name = "(unnamed)";
    if (overflow_ || p.procs.size() + 1 + prog.entries.size() > MAX_PROCS) {
      diags_.add(prog.file, prog.procLine, true,
                 "program " + prog.name + " has more than 65,535 procedures");
      prog.error = true;
      overflow_ = 0;
    }
    if (lx_.copyMissing) {
      prog.error = true;
      lx_.copyMissing = false;
    }
    if (prog.error) {
      for (ProcIR& pr : p.procs) prog.procs.push_back(std::move(pr.p));
      prog.realProcs = uint32_t(prog.procs.size());
      return;
    }
    NameTable names;
    for (size_t i = 0; i < p.procs.size(); ++i) {
      const Procedure& pp = p.procs[i].p;
      if (pp.name.empty()) continue;
      if (pp.kind == ProcKind::Section) names.sections[pp.name].push_back(uint16_t(i));
      else if (pp.kind == ProcKind::Paragraph) names.paras[pp.name].push_back(uint16_t(i));
    }
    const uint32_t n = uint32_t(p.procs.size());
    // Entry points: the program's start, then each ENTRY.
    EntryPoint start;
    start.proc = uint16_t(p.mainStart == NONE ? n : p.mainStart);
    start.file = prog.file;
    start.line = p.mainStart == NONE ? prog.procLine : p.procs[p.mainStart].p.line;
    prog.entries.insert(prog.entries.begin(), start);
    const uint32_t k = uint32_t(prog.entries.size());
    const uint32_t total = n + k;

    std::vector<Call>& c = prog.calls;
    c.reserve(size_t(n) * 3 + p.events.size() + p.alters.size() * 3 + size_t(k) * 4 + 16);
    std::vector<uint32_t> pairs;  // (start << 16 | end) of every range, repeats included
    pairs.reserve(p.events.size() + k + p.declSections.size());
    size_t nextEvent = 0;
    c.push_back({CallOp::init_pridx, total});
    c.push_back({CallOp::init_goto_prfm_list});
    bool paraOpen = false, sectOpen = false;
    int32_t segment = 0;
    auto close = [&](bool seg) {
      if (paraOpen) c.push_back({CallOp::end_para});
      if (sectOpen) c.push_back({CallOp::end_sect});
      paraOpen = sectOpen = false;
      if (seg) c.push_back({CallOp::end_seg});
    };
    for (uint32_t i = 0; i < n; ++i) {
      ProcIR& pr = p.procs[i];
      Procedure& pp = pr.p;
      uint32_t reach = pp.reach ? 1 : 0;
      if (pp.kind == ProcKind::Section) {
        bool change = i > 0 && pp.segment != segment;
        close(change);
        segment = pp.segment;
        c.push_back({CallOp::start_sect, i, reach});
        sectOpen = true;
      } else if (pp.kind == ProcKind::Paragraph) {
        if (i > 0 && !pp.declarative && p.procs[i - 1].p.declarative) close(false);
        if (paraOpen) c.push_back({CallOp::end_para});
        c.push_back({CallOp::start_para, i, reach});
        paraOpen = true;
      } else {
        c.push_back({CallOp::add_label, i, reach});
      }
      if (i == p.mainStart) {
        for (uint16_t d : p.declSections) {
          c.push_back({CallOp::add_perform, d, d});
          pairs.push_back(uint32_t(d) << 16 | d);
          prog.performs.push_back(PerformRef{uint16_t(i), d, d, pp.file, pp.line});
        }
      }
      for (; nextEvent < p.events.size() && p.events[nextEvent].proc == i; ++nextEvent) {
        Event& ev = p.events[nextEvent];
        switch (ev.kind) {
          case Ev::Exit:
            c.push_back({CallOp::flag_exitprog});
            break;
          case Ev::Goto: {
            uint16_t t = resolve(p, names, ev.a, pp.section);
            if (t == NONE) break;
            c.push_back({CallOp::add_goto, t});
            prog.gotos.push_back(GotoRef{uint16_t(i), t, ev.a.file, ev.a.line, false});
            break;
          }
          case Ev::Perform: {
            uint16_t s = resolve(p, names, ev.a, pp.section);
            uint16_t e = ev.b.name.empty() ? s : resolve(p, names, ev.b, pp.section);
            if (s == NONE || e == NONE) break;
            c.push_back({CallOp::add_perform, s, e});
            pairs.push_back(uint32_t(s) << 16 | e);
            prog.performs.push_back(PerformRef{uint16_t(i), s, e, ev.a.file, ev.a.line});
            break;
          }
        }
      }
    }
    close(false);
    // The end of the procedure division, then padding up to k procedures.
    bool fallsOff = n > 0 && p.procs[n - 1].p.falls && !(p.mainStart == NONE);
    c.push_back({CallOp::start_para, n, fallsOff ? 1u : 0u});
    if (p.mainStart == NONE) {
      for (uint16_t d : p.declSections) {
        c.push_back({CallOp::add_perform, d, d});
        pairs.push_back(uint32_t(d) << 16 | d);
        prog.performs.push_back(PerformRef{uint16_t(n), d, d, prog.file, prog.procLine});
      }
    }
    c.push_back({CallOp::flag_exitprog});
    c.push_back({CallOp::end_para});
    for (uint32_t i = 1; i < k; ++i) {
      c.push_back({CallOp::start_para, n + i, 0});
      c.push_back({CallOp::end_para});
    }
    c.push_back({CallOp::end_seg});
    // ALTER blocks, one per altered procedure, targets in statement order.
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> blocks;
    for (const AlterIR& al : p.alters) {
      uint16_t f = resolve(p, names, al.from, al.section);
      uint16_t t = resolve(p, names, al.to, al.section);
      if (f == NONE || t == NONE) continue;
      auto it = std::find_if(blocks.begin(), blocks.end(), [&](const auto& b) { return b.first == f; });
      if (it == blocks.end()) {
        blocks.push_back({f, {}});
        it = blocks.end() - 1;
      }
      it->second.push_back(t);
      prog.gotos.push_back(GotoRef{f, t, al.to.file, al.to.line, true});
    }
    for (const auto& b : blocks) {
      c.push_back({CallOp::alter_start_proc, b.first});
      for (uint16_t t : b.second) c.push_back({CallOp::add_goto, t});
      c.push_back({CallOp::alter_end_proc});
    }
    c.push_back({CallOp::fini_goto_prfm_list, k});
    for (const EntryPoint& e : prog.entries) {
      c.push_back({CallOp::entry, e.proc});
      pairs.push_back(uint32_t(e.proc) << 16 | n);
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    prog.rangeCount = uint32_t(pairs.size());
    if (pairs.size() > MAX_RANGES) {
      diags_.add(prog.file, prog.procLine, true,
                 "program " + prog.name + " has more than 65,023 PERFORM ranges");
      prog.error = true;
      c.clear();
    }
    for (ProcIR& pr : p.procs) prog.procs.push_back(std::move(pr.p));
    for (uint32_t i = 0; i < k; ++i) {
      Procedure t;
      t.name = i == 0 ? "(end of program)" : "(padding)";
      t.kind = ProcKind::Tail;
      t.file = prog.file;
      t.line = 0;
      t.section = NONE;
      t.lastProc = uint16_t(n + i);
      t.segment = 0;
      t.reach = i == 0 && fallsOff;
      t.declarative = false;
      t.falls = false;
      prog.procs.push_back(std::move(t));
    }
    prog.realProcs = n;
  }

  Lexer& lx_;
  ScanResult& res_;
  Diags diags_;
  ProgIR* prog_ = nullptr;
  uint16_t cur_ = NONE, curSection_ = NONE, openPara_ = NONE, openSect_ = NONE;
  bool inDecl_ = false, afterDecl_ = false, terminated_ = false;
  std::vector<char> scopes_;   // I(F) E(VALUATE) S(EARCH) P(ERFORM) c(onditional phrase)
  uint32_t overflow_ = 0;
};

// Returns the line of the first byte that no COBOL text holds (NUL and the
// other control characters but tab, line and form feed), or 0.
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

}  // namespace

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

ScanResult cobol_scan(std::string_view text, const std::string& path, const ScanOptions& opts) {
  ScanResult res;
  res.files.push_back(path);
  Diags diags{&res.diags};
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    text.remove_prefix(3);
  if (text.find_first_not_of(" \t\r\n\f") == std::string_view::npos) {
    diags.add(0, 0, true, "empty file: no COBOL program");
    res.fatal = true;
    return res;
  }
  if (uint32_t bl = binary_line(text)) {
    diags.add(0, bl, true, "not a COBOL source file (binary data)");
    res.fatal = true;
    return res;
  }
  Lexer lx(res, opts, diags);
  lx.push_file(text, 0, opts.format);
  Parser parser(lx, res, diags);
  parser.run();
  bool anyProcedure = false;
  for (auto& p : parser.programs) anyProcedure |= p->hasProcedure;
  if (!anyProcedure && opts.format == SourceFormat::Fixed) {
    // Nothing in the fixed columns: free-format source read without its
    // directive. Read it again as free format, and say so.
    ScanOptions free = opts;
    free.format = SourceFormat::Free;
    ScanResult again = cobol_scan(text, path, free);
    if (!again.fatal) {
      again.diags.insert(again.diags.begin(),
                         Diagnostic{0, 0, false, "no program in fixed format; read as free format"});
      return again;
    }
  }
  size_t withProcedure = 0;
  for (auto& p : parser.programs) {
    if (!p->hasProcedure) {
      if (parser.programs.size() > 1)
        diags.add(p->prog.file, p->prog.line, false,
                  "program " + (p->prog.name.empty() ? std::string("(unnamed)") : p->prog.name) +
                      " has no PROCEDURE DIVISION");
      continue;
    }
    ++withProcedure;
    res.programs.push_back(std::move(p->prog));
  }
  if (withProcedure == 0) {
    diags.add(0, 0, true,
              parser.programs.empty() ? "not a COBOL program: no IDENTIFICATION or PROCEDURE DIVISION"
                                      : "no PROCEDURE DIVISION");
    res.fatal = true;
  }
  return res;
}

std::string cobol_where(const ScanResult& scan, uint16_t file, uint32_t line) {
  std::string s = file < scan.files.size() ? scan.files[file] : std::string("?");
  if (line) s += ":" + std::to_string(line);
  return s;
}

std::string cobol_call_script(const ScanResult& scan, const Program& prog) {
  std::string out;
  out += "# " + prog.name + " (" + cobol_where(scan, prog.file, prog.line) + "): " +
         std::to_string(prog.realProcs) + " procedures, " + std::to_string(prog.entries.size()) +
         " entry points\n";
  char buf[64];
  for (const Call& c : prog.calls) {
    out += cobol_call_name(c.op);
    int n = cobol_call_arity(c.op);
    if (n >= 1) {
      std::snprintf(buf, sizeof buf, " %u", unsigned(c.a));
      out += buf;
    }
    if (n >= 2) {
      std::snprintf(buf, sizeof buf, " %u", unsigned(c.b));
      out += buf;
    }
    out += '\n';
  }
  out += "analyse_performs 0\n";
  return out;
}

}  // namespace vetaid::cobol
