// Index sets and index lists; see iset.h for the order contract.
#include "perform/iset.h"
#include "perform/alloc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vetaid {

const IndexList EMPTY_LIST = {0};

IndexSet* iset_new(uint16_t capacity) noexcept {
  auto* set = static_cast<IndexSet*>(mem_alloc(sizeof(IndexSet)));
  if (!set) return nullptr;
  // One slot at least, so that a zero capacity still gives two real arrays.
  size_t bytes = size_t(capacity ? capacity : 1) * sizeof(uint16_t);
  set->pos = static_cast<uint16_t*>(mem_alloc(bytes));
  set->items = static_cast<uint16_t*>(mem_alloc(bytes));
  if (!set->pos || !set->items) {
    mem_free(set->pos);
    mem_free(set->items);
    mem_free(set);
    return nullptr;
  }
  set->cursor = set->items;
  set->size = 0;
  set->capacity = capacity;
  return set;
}

int iset_grow(IndexSet* set, uint16_t capacity) noexcept {
  if (capacity < set->size) return 1;
  size_t bytes = size_t(capacity ? capacity : 1) * sizeof(uint16_t);
  // Allocate both before replacing either, so that a failure leaves the set
  // exactly as it was.
  auto* pos = static_cast<uint16_t*>(mem_alloc(bytes));
  auto* items = static_cast<uint16_t*>(mem_alloc(bytes));
  if (!pos || !items) {
    mem_free(pos);
    mem_free(items);
    return 1;
  }
  size_t keep = size_t(std::min(capacity, set->capacity)) * sizeof(uint16_t);
  std::memcpy(pos, set->pos, keep);
  std::memcpy(items, set->items, keep);
  set->cursor = items + (set->cursor - set->items);
  mem_free(set->pos);
  mem_free(set->items);
  set->pos = pos;
  set->items = items;
  set->capacity = capacity;
  return 0;
}

void iset_free(IndexSet* set) noexcept {
  if (!set) return;
  mem_free(set->pos);
  mem_free(set->items);
  mem_free(set);
}

void iset_union(IndexSet* set, const IndexSet* other) noexcept {
  PERFORM_ASSERT(other->capacity <= set->capacity, "a union with a set of larger capacity");
  for (uint32_t p = other->size; p-- > 0;) iset_insert(set, other->items[p]);
}

void iset_subtract(IndexSet* set, const IndexSet* other) noexcept {
  if (set->size == 0 || other->size == 0) return;
  if (other->size > set->size) {
    for (uint32_t p = set->size; p-- > 0;) {
      if (!iset_contains(other, set->items[p])) continue;
      uint16_t last = set->items[--set->size];
      set->items[p] = last;
      set->pos[last] = uint16_t(p);
    }
    return;
  }
  for (uint32_t p = other->size; p-- > 0;) iset_remove(set, other->items[p]);
}

int iset_intersects(const IndexSet* a, const IndexSet* b) noexcept {
  if (a->size == 0 || b->size == 0) return 0;
  const IndexSet* scan = a->size < b->size ? a : b;
  const IndexSet* probe = scan == a ? b : a;
  for (uint32_t p = scan->size; p-- > 0;) {
    if (iset_contains(probe, scan->items[p])) return 1;
  }
  return 0;
}

void iset_for_each(const IndexSet* set, void (*fn)(uint32_t, void*), void* context) noexcept {
  for (uint32_t p = set->size; p-- > 0;) fn(set->items[p], context);
}

void iset_iter_begin(IndexSet* set) noexcept { set->cursor = set->items + set->size; }

int iset_iter_next(IndexSet* set, uint16_t* value) noexcept {
  if (set->cursor == set->items) return 0;
  *value = *--set->cursor;
  return 1;
}

IndexList* iset_freeze(const IndexSet* set) noexcept {
  if (set->size == 0) return const_cast<IndexList*>(&EMPTY_LIST);
  auto* list = static_cast<IndexList*>(mem_alloc(sizeof(uint16_t) * (size_t(ilist_room(set->size)) + 1)));
  if (!list) return nullptr;
  list->count = set->size;
  std::memcpy(list->items, set->items, sizeof(uint16_t) * set->size);
  return list;
}

void iset_load(IndexSet* set, const IndexList* list) noexcept {
  uint16_t n = ilist_count(list);
  for (uint16_t i = 0; i < n; ++i) {
    uint16_t v = list->items[i];
    set->items[i] = v;
    set->pos[v] = i;
  }
  set->size = n;
}

void iset_add_list(IndexSet* set, const IndexList* list) noexcept {
  for (uint32_t i = ilist_count(list); i-- > 0;) {
    PERFORM_ASSERT(list->items[i] < set->capacity, "list item beyond the set's capacity");
    iset_insert(set, list->items[i]);
  }
}

void iset_add_list_minus(IndexSet* set, const IndexList* list, const IndexSet* other) noexcept {
  uint32_t tail = set->size;
  iset_add_list(set, list);
  if (set->size == 0 || other->size == 0 || set->size == tail) return;
  if (other->size > set->size) {
    // First scan: positions from last to first, each member found in other
    // replaced by the current last. Positions below `tail` hold no member of
    // other, so the walk can stop there.
    for (uint32_t p = set->size; p-- > tail;) {
      if (!iset_contains(other, set->items[p])) continue;
      uint16_t last = set->items[--set->size];
      set->items[p] = last;
      set->pos[last] = uint16_t(p);
    }
    return;
  }
  // Second scan: other's members from last to first are removed one by one.
  // Only appended members can be found, so removing them in the order of
  // their positions in other, highest first, is the same.
  uint16_t found[0x10000 / 64];
  uint32_t n = 0;
  bool spill = false;
  for (uint32_t p = tail; p < set->size; ++p) {
    uint16_t v = set->items[p];
    if (!iset_contains(other, v)) continue;
    if (n == sizeof found / sizeof found[0]) {
      spill = true;
      break;
    }
    found[n++] = v;
  }
  if (spill) {
    // A very long list: fall back to the literal subtraction.
    iset_subtract(set, other);
    return;
  }
  std::sort(found, found + n, [other](uint16_t a, uint16_t b) { return other->pos[a] > other->pos[b]; });
  for (uint32_t i = 0; i < n; ++i) iset_remove(set, found[i]);
}

void ilist_free(IndexList* list) noexcept {
  if (list && list != &EMPTY_LIST) mem_free(list);
}

void ilist_sort(IndexList* list) noexcept {
  if (ilist_count(list) > 1) std::sort(list->items, list->items + list->count);
}

bool iset_check(const IndexSet* set) noexcept {
  if (set->size > set->capacity) return false;
  if (set->cursor < set->items || set->cursor > set->items + set->size) return false;
  for (uint32_t p = 0; p < set->size; ++p) {
    uint16_t v = set->items[p];
    if (v >= set->capacity || set->pos[v] != p) return false;
  }
  return true;
}

}  // namespace vetaid
