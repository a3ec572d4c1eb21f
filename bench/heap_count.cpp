/*
 * Replaces the C library's malloc, calloc, realloc and free with wrappers that pass each call on
 * to the __libc_ functions. While counting is on, they also add and subtract each block's usable
 * size and keep the highest sum. A free is noted before the block goes, since its size cannot be
 * read afterwards.
 */
#include "bench/heap_count.h"

#ifdef HEAP_COUNTED
#include <malloc.h>

#include <algorithm>
#include <cstddef>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace vetaid::bench {
int64_t heapInUse = 0, heapPeak = 0;
bool counting = false;
}  // namespace vetaid::bench

namespace {
using vetaid::bench::counting;
using vetaid::bench::heapInUse;
using vetaid::bench::heapPeak;

void note_alloc(void* p) {
  if (!p || !counting) return;
  heapInUse += int64_t(malloc_usable_size(p));
  heapPeak = std::max(heapPeak, heapInUse);
}
void note_free(void* p) {
  if (p && counting) heapInUse -= int64_t(malloc_usable_size(p));
}
}  // namespace

extern "C" void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  note_alloc(p);
  return p;
}
extern "C" void* calloc(size_t n, size_t m) {
  void* p = __libc_calloc(n, m);
  note_alloc(p);
  return p;
}
extern "C" void* realloc(void* old, size_t n) {
  note_free(old);
  void* p = __libc_realloc(old, n);
  // A realloc that fails with n above 0 leaves old allocated, so its size is added back.
  note_alloc(p ? p : (n ? old : nullptr));
  return p;
}
extern "C" void free(void* p) {
  note_free(p);
  __libc_free(p);
}
#endif
