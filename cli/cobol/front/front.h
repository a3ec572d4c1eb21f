// The types that the units of the COBOL front end share. The front end
// reads a file in four stages, one unit each: source lines (reference
// formats, tabs, directives: source_lines.cpp), the lexer's tokens
// (lexer.cpp), the preprocessor (COPY, REPLACING, REPLACE and the member
// search: preprocess.cpp), the recogniser of programs and of the
// procedure-division statements that matter to the analysis
// (recognise.cpp); a fifth unit resolves procedure names and writes the
// collection calls (emit.cpp). scanner.cpp ties them together behind
// scanner.h. Nothing here is part of the scanner's interface.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/cobol/front/line_search.h"
#include "cli/cobol/front/scanner.h"
#include "cli/cobol/front/source_kind.h"

namespace vetaid::cobol::front {

constexpr uint16_t NONE = 0xFFFF;
constexpr size_t MAX_TEXT = 63;     // longest word kept in a token (COBOL: 31)
constexpr int MAX_COPY_DEPTH = 16;

// Byte classes of the lexer, one table lookup per byte.
constexpr uint8_t C_WORD = 1, C_DIGIT = 2, C_BLANK = 4;
struct ByteClasses {
  uint8_t cls[256] = {};
  char up[256] = {};
  // A word byte in upper case, 0 for any other byte (no word byte is 0):
  // the lexer's word loop tells the end of a word and copies it in upper
  // case with one lookup a byte.
  char wordUp[256] = {};
  ByteClasses() {
    for (int c = 0; c < 256; ++c) {
      up[c] = char(c);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c >= 0x80) cls[c] |= C_WORD;
      if (c >= '0' && c <= '9') cls[c] |= C_WORD | C_DIGIT;
      if (c == ' ' || c == ',' || c == ';') cls[c] |= C_BLANK;
      if (c >= 'a' && c <= 'z') up[c] = char(c - 32);
      if (cls[c] & C_WORD) wordUp[c] = up[c];
    }
  }
};
inline const ByteClasses kBytes;

// A machine word of bytes at a time (SWAR): 4 bytes on the 32-bit
// targets, where 64-bit arithmetic costs twice the registers and spills.
using Swar = uintptr_t;
constexpr Swar kSwarOnes = Swar(-1) / 0xFF;
constexpr Swar kSwarHighs = kSwarOnes * 0x80;
inline Swar swar_load(const char* p) {
  Swar x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
// Whether some byte of x is below n (n <= 128). Exact.
inline bool swar_has_below(Swar x, unsigned n) { return ((x - kSwarOnes * n) & ~x & kSwarHighs) != 0; }
// Whether some byte of x equals c. Exact.
inline bool swar_has(Swar x, unsigned char c) { return swar_has_below(x ^ (kSwarOnes * c), 1); }
// Whether some byte of x lies strictly between m and n (m, n <= 127). Exact.
inline bool swar_has_between(Swar x, unsigned m, unsigned n) {
  Swar low = x & (kSwarOnes * 127);
  return ((kSwarOnes * (127 + n) - low) & ~x & (low + kSwarOnes * (127 - m)) & kSwarHighs) != 0;
}

// The first byte of a at or after i that is not a space (a.size() when
// none): indentation and the padding of fixed-format lines are long runs
// of spaces, taken a machine word at a time.
inline size_t skip_spaces(std::string_view a, size_t i) {
  while (i + sizeof(Swar) <= a.size() && swar_load(a.data() + i) == kSwarOnes * ' ') i += sizeof(Swar);
  while (i < a.size() && a[i] == ' ') ++i;
  return i;
}

// The index after the last byte of a that is not a space (0 when none).
inline size_t trim_spaces(std::string_view a) {
  size_t e = a.size();
  while (e >= sizeof(Swar) && swar_load(a.data() + e - sizeof(Swar)) == kSwarOnes * ' ') e -= sizeof(Swar);
  while (e > 0 && a[e - 1] == ' ') --e;
  return e;
}

inline bool is_word_byte(unsigned char c) { return kBytes.cls[c] & C_WORD; }
inline bool is_digit(unsigned char c) { return kBytes.cls[c] & C_DIGIT; }
inline char upper(char c) { return kBytes.up[static_cast<unsigned char>(c)]; }

inline std::string upper_name(std::string s) {
  for (char& c : s) c = upper(c);
  return s;
}

// Whether a and b are the same ignoring the case of ASCII letters.
bool iequal(std::string_view a, std::string_view b);

// A fixed set of words, looked up once per token in the procedure
// division: grouped by first byte and length, so that a lookup compares
// the word with the few of its group, most often none, without hashing
// it. The words must outlive the set (string literals).
class WordSet {
 public:
  WordSet(std::initializer_list<std::string_view> words);
  // The set's own copy of w (for as long as the set's words live), or an
  // empty view when w is not in the set. Cannot fail.
  std::string_view find(std::string_view w) const {
    if (w.empty()) return {};
    size_t g = group(w);
    for (uint16_t k = start_[g]; k < start_[g + 1]; ++k)
      if (words_[k].size() == w.size() && std::memcmp(words_[k].data(), w.data(), w.size()) == 0) return words_[k];
    return {};
  }
  bool count(std::string_view w) const { return !find(w).empty(); }

 private:
  static constexpr size_t kGroups = 32 * 32;
  static size_t group(std::string_view w) {
    return size_t(static_cast<unsigned char>(w[0]) & 31) << 5 | std::min<size_t>(w.size(), 31);
  }
  std::vector<std::string_view> words_;  // by group
  uint16_t start_[kGroups + 1] = {};     // group g: words_[start_[g] .. start_[g + 1])
};

// Whether a word (upper case) is reserved: it can never name a procedure.
// Cannot fail.
bool is_reserved(std::string_view w);

enum class Tk : uint8_t { End, Word, Number, Literal, Period, Other };

struct Token {
  Tk kind = Tk::End;
  uint8_t len = 0;
  bool areaA = false;     // starts in area A (fixed format)
  uint16_t col = 0;       // column of its first byte, from 1 (tabs expanded)
  uint16_t file = 0;
  uint32_t line = 0;
  char text[MAX_TEXT + 1];   // upper case for words; not terminated

  std::string_view sv() const { return {text, len}; }
  bool is(std::string_view w) const {
    return kind == Tk::Word && len == w.size() && std::memcmp(text, w.data(), len) == 0;
  }
  // The same for a literal word, whose length is known when compiled: the
  // comparison becomes a few loads instead of a call to memcmp, and the
  // recogniser makes several for every token.
  template <size_t N>
  bool is(const char (&w)[N]) const {
    return kind == Tk::Word && len == N - 1 && std::memcmp(text, w, N - 1) == 0;
  }
  bool is_pseudo() const { return kind == Tk::Other && len == 2 && text[0] == '=' && text[1] == '='; }
  // Whether the token may be one of the words the preprocessor acts on
  // (COPY, REPLACE, EXEC, EXECUTE, END-EXEC): nearly every token is told
  // apart from them by its kind, length and first letter alone.
  bool may_be_directing() const {
    return kind == Tk::Word && (len == 4 || len == 7 || len == 8) &&
           (text[0] == 'E' || text[0] == 'C' || text[0] == 'R');
  }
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

// A replacement of part of words, applied to the text of lines: pseudo-
// text `==:TAG:==` (anywhere in a word), or LEADING / TRAILING pseudo-text
// (at the start or end of a word).
struct PartialReplacement {
  enum Where : uint8_t { Anywhere, Leading, Trailing } where = Anywhere;
  std::string from, to;   // from in upper case
};

// One source being read: the scanned file or a copy member.
struct Source {
  std::string_view text;      // a copy member's lies in the copy cache
  size_t pos = 0;             // start of the next line
  uint32_t line = 0;          // number of the line in hand
  uint16_t file = 0;
  SourceFormat format = SourceFormat::Fixed;
  std::string expanded;       // the line in hand with its tabs expanded
  std::string_view area;      // program text of the line in hand
  size_t col = 0;             // next byte within area
  size_t areaCol = 0;         // column of area's first byte, from 0
  int areaAEnd = 0;           // area bytes before this index are area A
  size_t areaEnd = 0;         // index after the last non-blank byte of area
  bool inLiteral = false;     // a literal runs past the end of the line
  char quote = 0;
  bool skipEntry = false;     // skipping a comment entry
  bool tabWarned = false;     // the misplaced-indicator warning was given
  std::vector<Replacement> replacing;
  std::vector<PartialReplacement> partial;  // COPY REPLACING of parts of words
  std::string replaced;       // the line in hand after partial replacement
  std::vector<Token> pending;  // raw tokens not yet matched against replacing
  std::vector<Token> ready;    // tokens after replacing, next one last
};

struct Diags {
  std::vector<Diagnostic>* out;
  void add(uint16_t file, uint32_t line, bool error, std::string msg) {
    out->push_back(Diagnostic{file, line, error, std::move(msg), false, {}});
  }
};

// The folder part of `path`, with its trailing separator ("" when none).
std::string dir_of(const std::string& path);

// "; searched DIR, ... (add its folder with -I DIR)": the folders a copy
// member was looked for in, for the message that it is missing.
std::string searched_folders(const std::string& own, const std::vector<std::string>& copyDirs);

// True when the next line of s is a fixed-format continuation line.
bool continuation_follows(const Source& s);

// The line of the first byte that no COBOL text holds (NUL and the other
// control characters but tab, line and form feed), or 0.
uint32_t binary_line(std::string_view text);

// The lexer: tokens from the source on top of the stack, copy members
// expanded in place, REPLACING and REPLACE applied. Its member functions
// live in the unit of the stage they belong to.
class Lexer {
 public:
  Lexer(ScanResult& res, const ScanOptions& opts, Diags diags)
      : res_(res), opts_(opts), diags_(diags), search_(line_search()) {
    for (const auto& d : opts.defines) defines_[upper_name(d.first)] = d.second;
  }

  void push_file(std::string_view text, uint16_t file, SourceFormat fmt);

  // Token k positions ahead (0 = next, k < 4). Cannot fail.
  const Token& peek(size_t k = 0) {
    // The recogniser looks at the tokens in hand several times each: that
    // stays inline, reading more does not.
    if (count_ <= k) fill(k);
    return ring_[(head_ + k) % RING];
  }
  // Consumes the next token. The reference stays valid until four more
  // tokens have been looked at. Cannot fail. Inline wherever it is called:
  // the recogniser's loops call it for every token, and as a call it cost
  // more than its work.
  [[gnu::always_inline]] const Token& next() {
    peek(0);
    const Token& t = ring_[head_];
    head_ = (head_ + 1) % RING;
    --count_;
    return t;
  }

  // Drops the rest of the line in hand and the lines after it up to the
  // next one that starts in area A: the comment entry of an identification
  // division paragraph, which may hold anything, quotes included.
  void skip_comment_entry();

  // The line of the first byte of the scanned file that no COBOL text
  // holds (binary_line), or 0: the lexer stops reading at such a line, and
  // what it did not read is looked at here. Cannot fail.
  uint32_t binary_line() const;

  // EXEC SQL INCLUDE name END-EXEC: the member's text follows. Cannot fail
  // (a missing member is a diagnostic).
  void include_member(const Token& at, const Token& name);

  // Where each line of the scanned file starts, as LineIndex::index finds
  // them, once the file has been read to its end: noted as the lines are
  // read, so that nothing walks the text again for them. Cannot fail.
  std::vector<size_t> take_line_starts();

  // The lines of the scanned file that hold code past column 72
  // (code_past_column_72): counted as the lines are read, and over the
  // rest of the file when the reading stopped before its end. Cannot fail.
  WideLines wide_lines() const;

  bool debugging = false;      // WITH DEBUGGING MODE seen: D lines are source
  bool inProcedure = false;    // the parser is in a procedure division
  bool copyMissing = false;    // a copy member of the procedure division is missing

 private:
  // lexer.cpp
  void fill(size_t k);
  void note_plain() {
    plain_ = replace_.empty() && pending_.empty() && !stack_.empty() && stack_.back()->replacing.empty();
  }
  // preprocess.cpp
  void fill_preprocessed(size_t k);
  void replace_next(Token& t);
  void preprocess_raw(Token& t, bool lexed);
  void replaced(Token& t);
  bool replace_match();
  void expanded(Token& t);
  void close_source();
  bool directing(const Token& t);
  bool cooked(Source& s, Token& out);
  std::vector<Token> statement_tokens(bool copy = false);
  void copy_statement(const Token& copyTok);
  bool open_member(const Token& copyTok, const Token& nameTok, std::vector<Replacement> reps,
                   const std::string& lib = std::string());
  bool copy_bounded(const Token& copyTok, const std::string& member, uint32_t lines);
  uint16_t file_number(const std::string& found, const std::string& text);
  void missing_member(const Token& copyTok, const std::string& member);
  const CopyCache::Lookup& lookup_member(const std::string& member, bool literal, const std::string& lib,
                                         const std::string& ownDir);
  bool find_in(const std::string& dir, const std::vector<std::string>& names, std::string& text,
               std::string& found);
  void replace_statement(const Token& tok);
  bool find_member(const std::string& member, bool literal, const std::string& lib, const std::string& ownDir,
                   std::string& text, std::string& found);
  // source_lines.cpp
  bool next_line(Source& s);
  bool fixed_line(Source& s, std::string_view ln, bool continued, size_t first);
  bool free_line(Source& s, std::string_view ln, size_t first);
  void tab_comment(Source& s, std::string_view ln);
  std::string_view partial_replace(Source& s, std::string_view text);
  bool directive(Source& s, std::string_view ln);
  bool conditional(const std::string& verb, const std::vector<std::string>& w);
  bool condition(const std::vector<std::string>& w, size_t i) const;
  void define(const std::vector<std::string>& w);
  std::string operand_value(const std::string& w) const;
  bool active() const;
  // The index after the last byte of `a` that is not a space: no search
  // at all for a line whose text runs to its end, as it does in most
  // files that keep no padding.
  size_t trimmed(std::string_view a) const {
    return a.empty() || a.back() != ' ' ? a.size() : search_.trim(a.data(), a.size());
  }
  // lexer.cpp
  void finish_literal(Source& s);
  size_t skip_blanks(std::string_view a, size_t i) const;
  void literal(Source& s, Token& t, size_t i);
  bool period(Source& s, Token& t, size_t i);
  void other(Source& s, Token& t, size_t i);
  bool raw(Source& s, Token& t);
  bool raw_token(Source& s, Token& t);
  bool plain_word(Source& s, Token& t, size_t i);
  void word(Source& s, Token& t, size_t i);

  ScanResult& res_;
  const ScanOptions& opts_;
  CopyCache ownCache_;
  std::string searchKey_;   // the number of the copy folders and extensions in the cache, as a key
  std::unordered_set<std::string> noted_;  // members missing outside the procedure division, noted
  Diags diags_;
  const Source* main_ = nullptr;        // the scanned file's source
  std::string_view mainText_;           // its text
  uint32_t binaryLine_ = 0;             // where the lexer met binary data in it
  std::vector<size_t> lineStarts_;      // of the lines of the scanned file read so far
  LineSearch search_;                   // the line searches this processor runs fastest
  WideLines wide_;                      // the scanned file's lines read so far with code past column 72
  std::vector<std::unique_ptr<Source>> stack_;
  // Copy members: each member file gets one number however often it is
  // included; the lines COPY has brought in so far and whether the limit
  // (or the last file number) was passed, after which no member is opened.
  std::unordered_map<std::string, uint16_t> fileNumbers_;
  uint64_t copyLines_ = 0;
  bool copyStopped_ = false;
  std::string refused_;                 // a member found but not a regular file: why
  std::vector<Replacement> replace_;   // the REPLACE statement in force
  std::vector<PartialReplacement> replacePartial_;  // its partial-word operands
  std::vector<Token> pending_;          // tokens not yet matched against it
  std::vector<Token> ready_;            // replacement tokens, next one last
  uint32_t replaceGen_ = 0;             // counts REPLACE statements
  bool keepCase_ = false;               // words keep their case (a COPY name)
  bool inExec_ = false;                 // between EXEC and END-EXEC
  struct Cond {
    bool active;   // lines of this branch are read
    bool taken;    // some branch of this >>IF has been taken
    bool outer;    // the enclosing text is read
  };
  std::vector<Cond> conds_;             // the >>IF blocks open
  std::unordered_map<std::string, std::string> defines_;  // >>DEFINE and -D names
  static constexpr size_t RING = 8;
  Token ring_[RING];
  size_t head_ = 0, count_ = 0;
  uint32_t endLine_ = 0;
  uint16_t endFile_ = 0;
  // No REPLACE in force or tokens pending against one, and the source in
  // hand has no REPLACING: fill() reads its raw tokens straight into the
  // ring. Only the preprocessor's paths change what this tells, and they
  // set it again (note_plain) before fill() reads on.
  bool plain_ = false;
};

// ---- What the recogniser records for the emission --------------------------

// Where a token stands. The line first, so that the two 16-bit fields
// share a word: events, which hold one each, are the largest records.
struct Loc {
  uint32_t line = 0;
  uint16_t file = 0;
  uint16_t col = 0;
};

inline Loc loc_of(const Token& t) { return Loc{.line = t.line, .file = t.file, .col = t.col}; }

// Text kept as long as a program's records: the names the recogniser
// records, copied out of the tokens (whose text the lexer's ring reuses)
// into blocks that never move, so that a name costs no allocation of its
// own and a record that holds one copies as plain data.
class TextArena {
 public:
  // A copy of s that lives as long as the arena. Cannot fail but for want
  // of memory.
  std::string_view keep(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > room_) grow(s.size());
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, s.data(), s.size());
    used_ += s.size();
    room_ -= s.size();
    return {at, s.size()};
  }

 private:
  void grow(size_t n) {
    size_t size = std::max<size_t>(n, 4096);
    std::unique_ptr<char[]> block(new char[size]);  // not zeroed: every byte is written before it is read
    blocks_.push_back(std::move(block));
    used_ = 0;
    room_ = size;
  }
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0, room_ = 0;  // of the last block
};

// A procedure name as written; its text lies in its program's TextArena.
struct Ref {
  std::string_view name, qual;
  Loc at;            // the name
};

// Goto, Perform and BareGoto as written; Exit: STOP RUN, GOBACK, EXIT
// PROGRAM and the CICS commands that leave (an exit record, and a step of
// the flow); Flow: a step of the flow alone (EXIT PARAGRAPH, EXIT SECTION,
// the end of an endless inline PERFORM); Io: an input-output statement.
enum class Ev : uint8_t { Goto, Perform, Exit, Io, BareGoto, Flow };

// Open modes, as a set.
constexpr uint8_t M_INPUT = 1, M_OUTPUT = 2, M_IO = 4, M_EXTEND = 8;

// The names an event refers to, kept apart from the event: most events
// (IF, ELSE, END-IF, EXIT steps) name nothing, and an event small enough
// to copy cheaply keeps the vector of them from costing most of its time
// in moving strings as it grows.
struct EventNames {
  Ref a, b;          // Perform: a THRU b (b.name empty when alone); Goto: a;
                     // Io: a.name the file ("" when not known)
  std::string_view command;  // Goto from a handler: the command (in the TextArena)
};

// A statement that matters makes one, an IF three: a large program holds
// millions, so the byte-sized fields come first and share words (28 bytes).
struct Event {
  Ev kind;
  PerformVia via = PerformVia::Statement;
  uint8_t mode = 0;  // Io: the mode an OPEN opens the file in (0: not an OPEN)
  bool outer = false;      // at the outer level of its sentence
  FlowOp flow = FlowOp::Stop;  // Exit and Flow: the step
  bool depending = false;  // Goto: GO TO ... DEPENDING ON
  GotoVia gvia = GotoVia::Statement;  // Goto: a statement's, or a handler's (its label: names.a)
  uint16_t proc;     // the procedure that holds the statement
  Loc verb;          // the statement's verb
  uint32_t names = UINT32_MAX;  // Goto, Perform, Io: index into ProgIR::names
  uint32_t stmt = 0;       // Goto: the targets of one statement share it
};

// What the USE statement of a declarative section says.
struct DeclUse {
  enum Kind : uint8_t { Other, Error, Debug } kind = Other;
  std::vector<std::string> files;  // Error: the files named
  uint8_t modes = 0;               // Error: the open modes named
  bool all = false;                // Debug: ALL PROCEDURES (or ALL REFERENCES)
  std::vector<Ref> procs;          // Debug: the names given (in the TextArena)
};

struct AlterIR {
  Loc verb;          // the ALTER verb
  Ref from, to;
  uint16_t section;  // section of the ALTER statement
  uint16_t proc;     // procedure of the ALTER statement
};

// A program as the recogniser records it. Its procedures go straight into
// prog.procs (the emission appends the tail procedures), so that nothing
// moves them from one vector to another.
struct ProgIR {
  Program prog;
  TextArena text;              // what the Refs of its records view
  std::vector<Event> events;   // in source order, so grouped by procedure
  std::vector<EventNames> names;  // what the events name (Event::names)
  const EventNames& names_of(const Event& e) const { return names[e.names]; }
  std::vector<AlterIR> alters;
  std::vector<uint16_t> declSections;
  std::vector<Loc> declUse;    // the USE statement of each, or none
  std::vector<DeclUse> declUses;  // what each USE says
  std::unordered_map<std::string, std::string> recordFile;  // record of an FD -> the file
  bool debugging = false;      // compiled WITH DEBUGGING MODE
  uint16_t mainStart = NONE;   // first procedure after the declaratives
  bool hasProcedure = false;
};

// Reads every program of the lexer's file into `programs`, each one emitted
// (emit_program) as its procedure division ends. Cannot fail.
void recognise_programs(Lexer& lx, Diags diags, std::vector<std::unique_ptr<ProgIR>>& programs);

// Resolves the procedure names of `p`, checks the limits and fills in
// p.prog: its procedures, entry points, PERFORM and GO TO references and
// the collection calls (none when the program has an error). `overflow`
// tells that procedures beyond the limit were left out. Cannot fail.
void emit_program(ProgIR& p, Diags diags, bool overflow);

}  // namespace vetaid::cobol::front
