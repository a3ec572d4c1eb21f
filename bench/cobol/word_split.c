/* The floor for reading COBOL text as words: a plain C word splitter that
   finds the words (runs of letters, digits, '-' and '_') of a buffer one
   after another, one table lookup per byte, and counts them and the lines. The scanner does far more per word
   (upper case, columns, areas, continuation lines, literals, COPY); the
   ratio of the two is the scanner's overhead over touching the bytes. */
#include "word_split.h"

static unsigned char word_byte[256];

static void init(void) {
  for (int c = 0; c < 256; ++c)
    word_byte[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '_' || c >= 0x80;
}

struct word_count word_split(const char* text, size_t n) {
  struct word_count r = {0, 0, 0};
  const unsigned char* p = (const unsigned char*)text;
  size_t i = 0;
  if (!word_byte['A']) init();
  /* Word by word, as a tokenizer hands them out: each word's first byte
     and length go into a checksum so that the words are really found. */
  while (i < n) {
    while (i < n && !word_byte[p[i]]) r.lines += p[i++] == '\n';
    size_t start = i;
    while (i < n && word_byte[p[i]]) ++i;
    if (i > start) {
      ++r.words;
      r.check = r.check * 31 + p[start] + (i - start);
    }
  }
  return r;
}
