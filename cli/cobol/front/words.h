// The words the recogniser tells apart, and what each is to it: one
// lookup per token gives a word's number (Kw) and its classes, so that
// the recogniser dispatches on a small integer instead of comparing the
// token with word after word, and asks "is it reserved", "does an operand
// follow it" and "can it take a conditional phrase" of one answer. The
// table of words is built when compiled; a word too long for it or given
// twice stops the build.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

namespace vetaid::cobol::front {

// The words the recogniser acts on; Other: a word of the vocabulary that
// it only classes; None: any other text.
enum class Kw : uint8_t {
  None,
  Other,
  Accept,
  Add,
  Alter,
  At,
  Call,
  Chain,
  Close,
  Compute,
  Configuration,
  Data,
  Declaratives,
  Declare,
  Delete,
  Display,
  Divide,
  Else,
  End,
  EndEvaluate,
  EndIf,
  EndOfPage,
  EndPerform,
  EndSearch,
  Entry,
  Environment,
  Eop,
  Evaluate,
  Exception,
  Exec,
  Execute,
  Exit,
  File,
  FunctionId,
  Go,
  Goback,
  Id,
  Identification,
  If,
  Input,
  InputOutput,
  Invalid,
  Invoke,
  Json,
  Linkage,
  LocalStorage,
  Merge,
  Multiply,
  Not,
  On,
  Open,
  Output,
  Overflow,
  Perform,
  ProgramId,
  Read,
  Receive,
  Report,
  Return,
  Rewrite,
  Screen,
  Search,
  Send,
  Size,
  Sort,
  Start,
  Stop,
  String,
  Subtract,
  Unlock,
  Unstring,
  Use,
  When,
  WorkingStorage,
  Write,
  Xml
};

// The classes of a word.
// Reserved: it can never name a procedure. A sentence that starts with one
// is a statement, not a paragraph header, and a GO TO target list ends at
// one of them.
constexpr uint8_t W_RESERVED = 1;
// An operand follows it: a name in area A after it is that operand (STRING
// ... INTO, then the name on its own line), not a paragraph.
constexpr uint8_t W_OPERAND = 2;
// A statement that can take a conditional phrase and ends with END-verb.
constexpr uint8_t W_PHRASE_VERB = 4;
// The scope terminator END-verb of such a statement (`partner`: the verb).
constexpr uint8_t W_TERMINATOR = 8;
// It may end the procedure division or start text that cannot stand in
// one (another division's header, END PROGRAM, DECLARE).
constexpr uint8_t W_BOUNDARY = 16;
// The recogniser acts on it as a statement-level word.
constexpr uint8_t W_STATEMENT = 32;

struct WordClass {
  Kw kw = Kw::None;
  uint8_t flags = 0;
  Kw partner = Kw::None;  // a terminator's statement
};

struct VocabularyWord {
  std::string_view text;
  Kw kw;
  uint8_t flags;
  Kw partner = Kw::None;
};

namespace vocabulary_detail {
constexpr uint8_t R = W_RESERVED, O = W_OPERAND, V = W_PHRASE_VERB, T = W_TERMINATOR, B = W_BOUNDARY,
                  S = W_STATEMENT;
inline constexpr VocabularyWord kWords[] = {
    {"ACCEPT", Kw::Accept, R|V},
    {"ADD", Kw::Add, R|O|V},
    {"ALLOCATE", Kw::Other, R},
    {"ALSO", Kw::Other, O},
    {"ALTER", Kw::Alter, R|S},
    {"AND", Kw::Other, R|O},
    {"AT", Kw::At, R|S},
    {"BY", Kw::Other, R|O},
    {"CALL", Kw::Call, R|O|V},
    {"CANCEL", Kw::Other, R},
    {"CHAIN", Kw::Chain, R|V},
    {"CLOSE", Kw::Close, R|S},
    {"COMMIT", Kw::Other, R},
    {"COMPUTE", Kw::Compute, R|O|V},
    {"CONFIGURATION", Kw::Configuration, B},
    {"CONTINUE", Kw::Other, R},
    {"COPY", Kw::Other, R},
    {"DATA", Kw::Data, B},
    {"DECLARATIVES", Kw::Declaratives, R},
    {"DECLARE", Kw::Declare, B},
    {"DELETE", Kw::Delete, R|V|S},
    {"DELIMITED", Kw::Other, O},
    {"DEPENDING", Kw::Other, R},
    {"DISABLE", Kw::Other, R},
    {"DISPLAY", Kw::Display, R|O|V},
    {"DIVIDE", Kw::Divide, R|O|V},
    {"DIVISION", Kw::Other, R},
    {"ELSE", Kw::Else, R|S},
    {"ENABLE", Kw::Other, R},
    {"END", Kw::End, R|B|S},
    {"END-ACCEPT", Kw::Other, R|T|S, Kw::Accept},
    {"END-ADD", Kw::Other, R|T|S, Kw::Add},
    {"END-CALL", Kw::Other, R|T|S, Kw::Call},
    {"END-CHAIN", Kw::Other, R|T|S, Kw::Chain},
    {"END-COMPUTE", Kw::Other, R|T|S, Kw::Compute},
    {"END-DELETE", Kw::Other, R|T|S, Kw::Delete},
    {"END-DISPLAY", Kw::Other, R|T|S, Kw::Display},
    {"END-DIVIDE", Kw::Other, R|T|S, Kw::Divide},
    {"END-EVALUATE", Kw::EndEvaluate, R|S},
    {"END-EXEC", Kw::Other, R},
    {"END-IF", Kw::EndIf, R|S},
    {"END-INVOKE", Kw::Other, R|T|S, Kw::Invoke},
    {"END-JSON", Kw::Other, R|T|S, Kw::Json},
    {"END-MULTIPLY", Kw::Other, R|T|S, Kw::Multiply},
    {"END-OF-PAGE", Kw::EndOfPage, R|S},
    {"END-PERFORM", Kw::EndPerform, R|S},
    {"END-READ", Kw::Other, R|T|S, Kw::Read},
    {"END-RECEIVE", Kw::Other, R|T|S, Kw::Receive},
    {"END-RETURN", Kw::Other, R|T|S, Kw::Return},
    {"END-REWRITE", Kw::Other, R|T|S, Kw::Rewrite},
    {"END-SEARCH", Kw::EndSearch, R|S},
    {"END-SEND", Kw::Other, R|T|S, Kw::Send},
    {"END-START", Kw::Other, R|T|S, Kw::Start},
    {"END-STRING", Kw::Other, R|T|S, Kw::String},
    {"END-SUBTRACT", Kw::Other, R|T|S, Kw::Subtract},
    {"END-UNSTRING", Kw::Other, R|T|S, Kw::Unstring},
    {"END-WRITE", Kw::Other, R|T|S, Kw::Write},
    {"END-XML", Kw::Other, R|T|S, Kw::Xml},
    {"ENTRY", Kw::Entry, R|S},
    {"ENVIRONMENT", Kw::Environment, B},
    {"EOP", Kw::Eop, R|S},
    {"EQUAL", Kw::Other, O},
    {"EVALUATE", Kw::Evaluate, R|S},
    {"EXCEPTION", Kw::Exception, R|S},
    {"EXEC", Kw::Exec, R|S},
    {"EXECUTE", Kw::Execute, R|S},
    {"EXHIBIT", Kw::Other, R},
    {"EXIT", Kw::Exit, R|S},
    {"FILE", Kw::File, B},
    {"FOREVER", Kw::Other, R},
    {"FREE", Kw::Other, R},
    {"FROM", Kw::Other, O},
    {"FUNCTION-ID", Kw::FunctionId, B},
    {"GENERATE", Kw::Other, R},
    {"GIVING", Kw::Other, R|O},
    {"GO", Kw::Go, R|S},
    {"GOBACK", Kw::Goback, R|S},
    {"GREATER", Kw::Other, O},
    {"ID", Kw::Id, R|B},
    {"IDENTIFICATION", Kw::Identification, R|B},
    {"IF", Kw::If, R|S},
    {"IN", Kw::Other, R|O},
    {"INITIALIZE", Kw::Other, R|O},
    {"INITIATE", Kw::Other, R},
    {"INPUT", Kw::Input, R|S},
    {"INPUT-OUTPUT", Kw::InputOutput, B},
    {"INSPECT", Kw::Other, R},
    {"INTO", Kw::Other, O},
    {"INVALID", Kw::Invalid, R|S},
    {"INVOKE", Kw::Invoke, R|V},
    {"IS", Kw::Other, R|O},
    {"JSON", Kw::Json, R|V},
    {"LESS", Kw::Other, O},
    {"LINKAGE", Kw::Linkage, B},
    {"LOCAL-STORAGE", Kw::LocalStorage, B},
    {"MERGE", Kw::Merge, R|S},
    {"MOVE", Kw::Other, R|O},
    {"MULTIPLY", Kw::Multiply, R|O|V},
    {"NEXT", Kw::Other, R},
    {"NOT", Kw::Not, R|O},
    {"OF", Kw::Other, R|O},
    {"ON", Kw::On, R},
    {"OPEN", Kw::Open, R|S},
    {"OR", Kw::Other, R|O},
    {"OUTPUT", Kw::Output, R|S},
    {"OVERFLOW", Kw::Overflow, R|S},
    {"PERFORM", Kw::Perform, R|S},
    {"POINTER", Kw::Other, O},
    {"PROCEDURE", Kw::Other, R},
    {"PROCEED", Kw::Other, R},
    {"PROGRAM", Kw::Other, R},
    {"PROGRAM-ID", Kw::ProgramId, R|B},
    {"PURGE", Kw::Other, R},
    {"RAISE", Kw::Other, R},
    {"READ", Kw::Read, R|V|S},
    {"READY", Kw::Other, R},
    {"RECEIVE", Kw::Receive, R|V},
    {"RELEASE", Kw::Other, R},
    {"REMAINDER", Kw::Other, O},
    {"REPLACE", Kw::Other, R},
    {"REPLACING", Kw::Other, O},
    {"REPORT", Kw::Report, B},
    {"RESET", Kw::Other, R},
    {"RESUME", Kw::Other, R},
    {"RETURN", Kw::Return, R|V},
    {"RETURNING", Kw::Other, O},
    {"REWRITE", Kw::Rewrite, R|V|S},
    {"ROLLBACK", Kw::Other, R},
    {"SCREEN", Kw::Screen, B},
    {"SEARCH", Kw::Search, R|S},
    {"SECTION", Kw::Other, R},
    {"SEND", Kw::Send, R|V},
    {"SERVICE", Kw::Other, R},
    {"SET", Kw::Other, R|O},
    {"SIZE", Kw::Size, R|S},
    {"SORT", Kw::Sort, R|S},
    {"START", Kw::Start, R|V|S},
    {"STOP", Kw::Stop, R|S},
    {"STRING", Kw::String, R|O|V},
    {"SUBTRACT", Kw::Subtract, R|O|V},
    {"SUPPRESS", Kw::Other, R},
    {"TALLYING", Kw::Other, O},
    {"TERMINATE", Kw::Other, R},
    {"TEST", Kw::Other, R},
    {"THAN", Kw::Other, O},
    {"THEN", Kw::Other, R},
    {"THROUGH", Kw::Other, R|O},
    {"THRU", Kw::Other, R|O},
    {"TIMES", Kw::Other, R},
    {"TO", Kw::Other, R|O},
    {"TRACE", Kw::Other, R},
    {"TRANSFORM", Kw::Other, R},
    {"UNLOCK", Kw::Unlock, R|S},
    {"UNSTRING", Kw::Unstring, R|O|V},
    {"UNTIL", Kw::Other, R|O},
    {"UPON", Kw::Other, O},
    {"USE", Kw::Use, R|S},
    {"USING", Kw::Other, R|O},
    {"VALIDATE", Kw::Other, R},
    {"VARYING", Kw::Other, R|O},
    {"WHEN", Kw::When, R|S},
    {"WITH", Kw::Other, R|O},
    {"WORKING-STORAGE", Kw::WorkingStorage, B},
    {"WRITE", Kw::Write, R|V|S},
    {"XML", Kw::Xml, R|V},
};
}  // namespace vocabulary_detail

inline constexpr auto& kVocabulary = vocabulary_detail::kWords;

namespace vocabulary_detail {
// m[n]: the four masks that keep the first n bytes of 16 (a little-endian
// load of four bytes has the first in its low byte).
struct Masks {
  uint32_t m[16][4] = {};
  constexpr Masks() {
    for (size_t n = 0; n < 16; ++n)
      for (size_t j = 0; j < n; ++j) m[n][j / 4] |= uint32_t(0xFF) << (8 * (j % 4));
  }
};
inline constexpr Masks kMasks{};
}  // namespace vocabulary_detail

// The vocabulary as an open-addressed hash table, built when compiled.
class Vocabulary {
 public:
  static constexpr size_t kLongest = 15;  // the longest word (WORKING-STORAGE)

  constexpr Vocabulary() {
    for (size_t i = 0; i < std::size(kVocabulary); ++i) {
      const VocabularyWord& w = kVocabulary[i];
      if (w.text.empty() || w.text.size() > kLongest) too_long_or_empty();
      Entry& e = entries_[i];
      e.len = uint8_t(w.text.size());
      for (size_t j = 0; j < w.text.size(); ++j) e.text[j] = w.text[j];
      e.cls = WordClass{w.kw, w.flags, w.partner};
      size_t h = hash(w.text.data(), w.text.size());
      while (slots_[h]) {
        if (entries_[slots_[h] - 1].len == e.len && entries_[slots_[h] - 1].text_is(w.text)) given_twice();
        h = (h + 1) % kSlots;
      }
      slots_[h] = uint8_t(i + 1);
    }
  }

  // The class of the upper-case word at p (n bytes), reading 16 bytes from
  // p whatever n is: for a token's text, which has room for them.
  WordClass find_padded(const char* p, size_t n) const {
    if (n - 1 >= kLongest) return {};  // n == 0 wraps round
    for (size_t h = hash(p, n);; h = (h + 1) % kSlots) {
      uint8_t s = slots_[h];
      if (!s) return {};
      const Entry& e = entries_[s - 1];
      if (e.len == n && same_bytes(e.text, p, n)) return e.cls;
    }
  }
  // The same for any text.
  WordClass find(std::string_view w) const {
    if (w.size() - 1 >= kLongest) return {};
    char padded[16] = {};
    std::memcpy(padded, w.data(), w.size());
    return find_padded(padded, w.size());
  }

 private:
  static constexpr size_t kSlots = 512;  // a third full: most lookups of a name end at an empty slot
  static_assert(std::size(vocabulary_detail::kWords) < 255, "a slot holds the index of a word in a byte");
  struct Entry {
    char text[16] = {};  // zero after the word
    uint8_t len = 0;
    WordClass cls;
    constexpr bool text_is(std::string_view w) const {
      for (size_t j = 0; j < w.size(); ++j)
        if (text[j] != w[j]) return false;
      return true;
    }
  };

  // First, middle and last byte and the length: the words differ in them
  // enough that few share a slot.
  static constexpr size_t hash(const char* p, size_t n) {
    auto b = [&](size_t i) { return size_t(static_cast<unsigned char>(p[i])); };
    return (b(0) * 0x1F ^ b(n - 1) * 0x65 ^ b(n / 2) * 0x0B ^ n * 0x2D) % kSlots;
  }

  // Whether the first n bytes (n <= 15) of the 16 at a and b are the same:
  // all 16 compared four at a time, without a branch, the bytes from n on
  // masked off.
  static bool same_bytes(const char* a, const char* b, size_t n) {
    static_assert(std::endian::native == std::endian::little);
    const uint32_t* mask = vocabulary_detail::kMasks.m[n];
    uint32_t d = 0;
    for (size_t i = 0; i < 4; ++i) {
      uint32_t x, y;
      std::memcpy(&x, a + 4 * i, 4);
      std::memcpy(&y, b + 4 * i, 4);
      d |= (x ^ y) & mask[i];
    }
    return d == 0;
  }

  // Called only when the table is wrong, which makes its constant
  // evaluation fail and so the build.
  static void too_long_or_empty() {}
  static void given_twice() {}

  Entry entries_[std::size(kVocabulary)] = {};
  uint8_t slots_[kSlots] = {};  // 1 + index into entries_, 0: empty
};

inline constexpr Vocabulary kVocabularyTable;

// The class of a word (upper case). Cannot fail.
inline WordClass classify(std::string_view w) { return kVocabularyTable.find(w); }

}  // namespace vetaid::cobol::front
