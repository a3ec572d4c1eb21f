// The lexer: the tokens of one source (words, numbers, literals, the
// separator period, pseudo-text delimiters and other characters) from the
// program text of its lines, with words in upper case. `*>` comments are
// skipped, a literal may run on over fixed-format continuation lines, and a
// word that ends its line goes on at the first non-blank of a continuation
// line.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "cli/cobol/front/front.h"
#include "cli/cobol/front/words.h"

namespace vetaid::cobol::front {

// Whether a word can never name a procedure: see words.h.
bool is_reserved(std::string_view w) { return classify(w).flags & W_RESERVED; }

WordSet::WordSet(std::initializer_list<std::string_view> words) : words_(words) {
  std::stable_sort(words_.begin(), words_.end(),
                   [](std::string_view a, std::string_view b) { return group(a) < group(b); });
  // start_[g] counts the words of the groups before g.
  for (std::string_view w : words_) ++start_[group(w) + 1];
  for (size_t g = 0; g < kGroups; ++g) start_[g + 1] = uint16_t(start_[g + 1] + start_[g]);
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

void Lexer::push_file(std::string_view text, uint16_t file, SourceFormat fmt) {
  auto s = std::make_unique<Source>();
  s->text = text;
  s->file = file;
  s->format = fmt;
  if (file == 0) {
    main_ = s.get();
    mainText_ = text;
  }
  stack_.push_back(std::move(s));
  note_plain();
}

void Lexer::skip_comment_entry() {
  if (count_ != 0 || stack_.empty()) return;
  Source& s = *stack_.back();
  s.col = s.area.size();
  s.inLiteral = false;
  s.skipEntry = true;
}

// Scans the rest of a literal from s.col; sets inLiteral when it runs to
// the end of the line.
void Lexer::finish_literal(Source& s) {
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

// The first byte at or after i of the line a that is not a blank.
size_t Lexer::skip_blanks(std::string_view a, size_t i) const {
  // Runs of blanks are long in COBOL: a word at a time first.
  while (i + sizeof(Swar) <= a.size() && swar_load(a.data() + i) == kSwarOnes * ' ') i += sizeof(Swar);
  while (i < a.size() && (kBytes.cls[static_cast<unsigned char>(a[i])] & C_BLANK)) ++i;
  return i;
}

// A literal whose opening quote is byte i of the line in hand.
void Lexer::literal(Source& s, Token& t, size_t i) {
  std::string_view a = s.area;
  s.quote = a[i];
  s.col = i + 1;
  size_t start = i + 1;
  finish_literal(s);
  size_t end = s.inLiteral ? s.col : s.col - 1;
  size_t n = std::min(end - start, MAX_TEXT);
  t.kind = Tk::Literal;
  t.len = uint8_t(n);
  std::memcpy(t.text, a.data() + start, n);
}

// The separator period at byte i, if the byte there is one: a period
// followed by a blank, the end of the line or a pseudo-text delimiter.
bool Lexer::period(Source& s, Token& t, size_t i) {
  std::string_view a = s.area;
  if (!(a[i] == '.' && (i + 1 >= a.size() || a[i + 1] == ' ' ||
                        (i + 2 < a.size() && a[i + 1] == '=' && a[i + 2] == '='))))
    return false;
  t.kind = Tk::Period;
  t.len = 1;
  t.text[0] = '.';
  s.col = i + 1;
  return true;
}

// Any other character at byte i, or the pseudo-text delimiter ==.
void Lexer::other(Source& s, Token& t, size_t i) {
  std::string_view a = s.area;
  unsigned char c = static_cast<unsigned char>(a[i]);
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
}

// The common word or number: one that ends before the end of its line,
// and for a number one of digits alone (a level number, a count), in
// upper case. A word's loop finds its end and gives its bytes in upper
// case with one lookup a byte. Returns false, having read nothing, for
// the others (a number with a decimal point or that a word goes on from,
// a word too long to keep, one that goes on on a continuation line, one
// that keeps its case), which word() reads.
[[gnu::always_inline]] inline bool Lexer::plain_word(Source& s, Token& t, size_t i) {
  std::string_view a = s.area;
  if (keepCase_) return false;
  const char* p = a.data() + i;
  const char* const stop = a.data() + std::min(a.size(), i + MAX_TEXT);
  const char* const end = a.data() + a.size();
  char* out = t.text;
  Tk kind = Tk::Word;
  if (is_digit(static_cast<unsigned char>(*p))) {
    for (; p < stop && is_digit(static_cast<unsigned char>(*p)); ++p) *out++ = *p;
    if (p < end && (is_word_byte(static_cast<unsigned char>(*p)) ||
                    ((*p == '.' || *p == ',') && p + 1 < end && is_digit(static_cast<unsigned char>(p[1])))))
      return false;
    kind = Tk::Number;
  } else {
    // Four bytes a round while four are left before stop: one bound test
    // and one step of the pointers for four bytes, where most words end
    // in their second or third round.
    char u;
    for (; p + 4 <= stop; p += 4, out += 4) {
      if (!(u = kBytes.wordUp[static_cast<unsigned char>(p[0])])) goto done;
      out[0] = u;
      if (!(u = kBytes.wordUp[static_cast<unsigned char>(p[1])])) { p += 1, out += 1; goto done; }
      out[1] = u;
      if (!(u = kBytes.wordUp[static_cast<unsigned char>(p[2])])) { p += 2, out += 2; goto done; }
      out[2] = u;
      if (!(u = kBytes.wordUp[static_cast<unsigned char>(p[3])])) { p += 3, out += 3; goto done; }
      out[3] = u;
    }
    for (; p < stop && (u = kBytes.wordUp[static_cast<unsigned char>(*p)]) != 0; ++p) *out++ = u;
  done:;
  }
  const size_t j = size_t(p - a.data());
  const bool whole = p < stop || stop == end;
  if (whole && (s.format == SourceFormat::Free || j < s.areaEnd || !continuation_follows(s))) {
    t.len = uint8_t(out - t.text);
    t.kind = kind;
    s.col = j;
    return true;
  }
  return false;
}

// The next token of s without REPLACING. Returns false at the end of s.
// Taken into fill(), which reads nearly every token through it: the call
// and the registers it saves cost more than most tokens' own tests.
[[gnu::always_inline]] inline bool Lexer::raw_token(Source& s, Token& t) {
  for (;;) {
    std::string_view a = s.area;
    // Past areaEnd the line holds only spaces: the blanks are not looked
    // at up to its end.
    size_t i = skip_blanks(a.substr(0, s.areaEnd), s.col);
    if (i >= s.areaEnd) {
      if (next_line(s)) continue;
      // The source has ended, and the line in hand may view a buffer that
      // next_line() has written another line into since: nothing of it is
      // read again (a COPY statement that the end cuts off reads on).
      s.area = {};
      s.areaEnd = s.col = 0;
      return false;
    }
    unsigned char c = static_cast<unsigned char>(a[i]);
    if (c == '*' && i + 1 < a.size() && a[i + 1] == '>') {
      s.col = a.size();
      continue;
    }
    // The column and the file are written as one: two 16-bit stores that
    // the compiler merges through the stack stall on reading them back.
    t.line = s.line;
    t.areaA = int(i) < s.areaAEnd;
    const uint16_t where[2] = {uint16_t(std::min<size_t>(s.areaCol + i + 1, 0xFFFF)), s.file};
    static_assert(offsetof(Token, file) == offsetof(Token, col) + sizeof(uint16_t));
    std::memcpy(&t.col, where, sizeof where);
    if (is_word_byte(c)) {
      if (!plain_word(s, t, i)) word(s, t, i);
      return true;
    }
    if (c == '"' || c == '\'') {
      literal(s, t, i);
      return true;
    }
    if (!period(s, t, i)) other(s, t, i);
    return true;
  }
}

bool Lexer::raw(Source& s, Token& t) { return raw_token(s, t); }

// Reads tokens into the ring up to k positions ahead. Most are the raw
// tokens of the source in hand, which no REPLACING or REPLACE applies to:
// they go straight into the ring, past none of the preprocessor's tests
// but whether a word may be one it acts on. The preprocessor's path
// (fill_preprocessed) takes the others, and the end of a source.
void Lexer::fill(size_t k) {
  while (count_ <= k) {
    if (!plain_) {
      fill_preprocessed(k);
      note_plain();
      return;
    }
    Token& t = ring_[(head_ + count_) % RING];
    ++count_;
    const bool lexed = raw_token(*stack_.back(), t);
    if (!lexed || t.may_be_directing()) {
      preprocess_raw(t, lexed);
      note_plain();
    }
  }
}

namespace {

// Copies n bytes with the ASCII letters in upper case (as kBytes.up), a
// machine word at a time: a byte gets 0x20 off when its low seven bits are
// 'a' to 'z' and its top bit is clear.
void upper_copy(char* out, const char* in, size_t n) {
  auto word_at = [&](size_t q) {
    Swar x = swar_load(in + q), low = x & (kSwarOnes * 0x7F);
    Swar lower = (low + kSwarOnes * (0x80 - 'a')) & ~(low + kSwarOnes * (0x7F - 'z')) & ~x & kSwarHighs;
    x -= lower >> 2;
    std::memcpy(out + q, &x, sizeof x);
  };
  if (n < sizeof(Swar)) {
    for (size_t q = 0; q < n; ++q) out[q] = kBytes.up[static_cast<unsigned char>(in[q])];
    return;
  }
  size_t q = 0;
  for (; q + sizeof(Swar) <= n; q += sizeof(Swar)) word_at(q);
  // The last bytes as the machine word that ends with them, overlapping
  // the one before: the same bytes are written again with the same
  // values, and no byte loop of one to three rounds mispredicts its end.
  if (q < n) word_at(n - sizeof(Swar));
}

}  // namespace

// A word or a number starting at byte i of the line in hand, continued on
// the next line when it ends its line in fixed format.
void Lexer::word(Source& s, Token& t, size_t i) {
  std::string_view a = s.area;
  // The bytes are found first and copied after: a store into t.text may
  // alias anything, so copying while scanning would make the compiler
  // reload the line and the tables after every byte.
  const bool keep = keepCase_;
  size_t j = i, n = 0;
  // Whether every byte so far is a digit (or a decimal point inside the
  // number). Kept apart from the byte loop, which then tests one class bit
  // a byte: folding it in there kept it in memory on the 32-bit targets,
  // a store and a reload after every byte.
  bool digits = true;
  for (;;) {
    const char* p = a.data();
    const size_t size = a.size();
    const size_t from = j;
    for (;;) {
      const size_t run = j;
      while (j < size && is_word_byte(static_cast<unsigned char>(p[j]))) ++j;
      for (size_t q = run; digits && q < j; ++q) digits = is_digit(static_cast<unsigned char>(p[q]));
      // a decimal point inside a numeric literal
      if (!(digits && j + 1 < size && (p[j] == '.' || p[j] == ',') && is_digit(static_cast<unsigned char>(p[j + 1]))))
        break;
      ++j;
    }
    size_t take = std::min(j - from, MAX_TEXT - n);
    // A continuation line may hold no program text: the null pointer of
    // its empty view must not reach memcpy, even with nothing to copy.
    if (take != 0) {
      if (keep) std::memcpy(t.text + n, p + from, take);
      else upper_copy(t.text + n, p + from, take);
    }
    n += take;
    // A word that ends its line goes on at the first non-blank of a
    // continuation line.
    if (s.format == SourceFormat::Free || j < s.areaEnd ||
        !continuation_follows(s) || !next_line(s))
      break;
    a = s.area;
    j = a.find_first_not_of(' ');
    if (j == std::string_view::npos) j = a.size();
  }
  t.len = uint8_t(n);
  t.kind = digits ? Tk::Number : Tk::Word;
  s.col = j;
}

}  // namespace vetaid::cobol::front
