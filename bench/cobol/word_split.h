/* A plain C word splitter, the floor that the scanner is measured against. */
#pragma once
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
struct word_count {
  size_t words, lines;
  size_t check; /* of the words found: their first bytes and lengths */
};
/* Counts the words and lines of text[0..n). Cannot fail. */
struct word_count word_split(const char* text, size_t n);
#ifdef __cplusplus
}
#endif
