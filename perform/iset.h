// Index sets and index lists: the two forms in which the PERFORM-range
// analysis holds sets of small unsigned numbers (procedure numbers and
// perform numbers).
//
// `IndexSet` is the sparse set of Briggs and Torczon ("An efficient
// representation for sparse sets", 1993): two arrays of `capacity` 16-bit
// words, `items` holding the members densely and `pos` mapping a value to its
// place in `items`. Membership is proved by the cross-check
// `pos[v] < size && items[pos[v]] == v`, so `pos` is never initialised or
// cleared: creating and clearing a set cost nothing in proportion to its
// capacity, and insert, remove, membership and pop are constant time.
//
// Order contract: new members always go to the end of the dense order; a
// removal fills the hole with the last member; every walk (union, iteration,
// `iset_for_each`, `iset_add_list`) goes from the last position to the first.
// The analysis takes its work lists from the end of the dense order, so these
// rules decide perform numbers, groups and labels: they are part of the
// interface, not an implementation detail.
//
// `IndexList` is the frozen form: a 16-bit count followed by the items. The
// compiler reads these lists in place, so the layout is fixed. One shared,
// read-only `EMPTY_LIST` stands for every empty list; a null list pointer is
// accepted wherever a list is read and reads as empty.
//
// Values are not checked against `capacity`: callers size each set for the
// values they put in it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vetaid.h"

namespace vetaid {

// The IndexSet record (vetaid.h) is handed to the compiler by address
// (point_pfmset), which reads it in place: pos, items, cursor, then the
// 16-bit size and capacity.
using ::IndexSet;
static_assert(sizeof(void*) == 4, "the boundary records hold 4-byte addresses");
static_assert(sizeof(IndexSet) == 16);
static_assert(offsetof(IndexSet, pos) == 0);
static_assert(offsetof(IndexSet, items) == 4);
static_assert(offsetof(IndexSet, cursor) == 8);
static_assert(offsetof(IndexSet, size) == 12);
static_assert(offsetof(IndexSet, capacity) == 14);

// The IndexList block (vetaid.h): a 16-bit count, then the items. Every
// list but EMPTY_LIST is one heap block of at least 2 x (count + 1) bytes
// (see ILIST_MIN_ROOM).
using ::IndexList;
static_assert(sizeof(IndexList) == 2);
static_assert(offsetof(IndexList, count) == 0);
static_assert(offsetof(IndexList, items) == 2);

// The one empty list, in read-only storage. Freezing an empty set yields it;
// ilist_free ignores it.
extern const IndexList EMPTY_LIST;

// Allocates a set with room for the values 0 .. capacity-1; size 0.
// Returns null when memory is short.
IndexSet* iset_new(uint16_t capacity) noexcept;

// Reallocates both arrays to `capacity` slots, keeping members and order.
// Returns 0 on success; 1 when memory is short or `capacity` is below the
// set's size, and the set then keeps its former arrays, members and capacity.
int iset_grow(IndexSet* set, uint16_t capacity) noexcept;

// Releases both arrays and the record; null is ignored. Cannot fail.
void iset_free(IndexSet* set) noexcept;

inline uint16_t iset_capacity(const IndexSet* set) noexcept { return set->capacity; }
inline uint16_t iset_size(const IndexSet* set) noexcept { return set->size; }
inline int iset_is_empty(const IndexSet* set) noexcept { return set->size == 0; }

// Empties the set in constant time. Cannot fail.
inline void iset_clear(IndexSet* set) noexcept { set->size = 0; }

// 1 when `value` is a member, else 0; stale `pos` entries are harmless.
// Cannot fail.
inline int iset_contains(const IndexSet* set, uint16_t value) noexcept {
  uint16_t p = set->pos[value];
  return p < set->size && set->items[p] == value;
}

// Appends `value` at the end of the dense order unless it is a member (a
// member stays where it is). Cannot fail.
inline void iset_insert(IndexSet* set, uint16_t value) noexcept {
  if (iset_contains(set, value)) return;
  set->pos[value] = set->size;
  set->items[set->size++] = value;
}

// Removes `value` if it is a member: the last member moves into its place.
// Cannot fail.
inline void iset_remove(IndexSet* set, uint16_t value) noexcept {
  if (!iset_contains(set, value)) return;
  uint16_t p = set->pos[value];
  uint16_t last = set->items[--set->size];
  set->items[p] = last;
  set->pos[last] = p;
}

// Removes and returns the last member in dense order. Only for a non-empty
// set. Cannot fail.
inline uint16_t iset_pop(IndexSet* set) noexcept { return set->items[--set->size]; }

// Inserts the members of `other`, taken from last to first; `other` is
// unchanged. Cannot fail.
void iset_union(IndexSet* set, const IndexSet* other) noexcept;

// Removes every member of `other` from `set`. When `other` is the larger set,
// the positions of `set` are walked from last to first and a member found in
// `other` is replaced by the current last member (which is not tested again);
// otherwise the members of `other` are removed one by one, last to first, as
// iset_remove does. The two scans leave different orders; both are relied
// on. Cannot fail.
void iset_subtract(IndexSet* set, const IndexSet* other) noexcept;

// 1 when the sets share a member, else 0 (0 when either is empty). Scans the
// smaller set (`b` on a tie) from last to first. Cannot fail.
int iset_intersects(const IndexSet* a, const IndexSet* b) noexcept;

// Calls `fn(member, context)` per member from last to first; the size is read
// once, before the first call. Cannot fail.
void iset_for_each(const IndexSet* set, void (*fn)(uint32_t member, void* context),
                   void* context) noexcept;

// Starts an iteration: cursor at position `size`. Cannot fail.
void iset_iter_begin(IndexSet* set) noexcept;

// Hands out the next member, last to first: stores it and returns 1, or
// returns 0 when the iteration is over. The set must not change meanwhile.
// Cannot fail.
int iset_iter_next(IndexSet* set, uint16_t* value) noexcept;

// Every list iset_freeze makes has room for at least this many items, the
// room of the allocators' smallest blocks (12 bytes) anyway: a list the
// analysis consumes can then be refilled in place with another small list
// instead of being released while another block is allocated.
constexpr uint16_t ILIST_MIN_ROOM = 5;

// The number of items a list made by iset_freeze has room for. Cannot fail.
constexpr uint32_t ilist_room(uint32_t count) noexcept { return count > ILIST_MIN_ROOM ? count : ILIST_MIN_ROOM; }

// The frozen form of the set: EMPTY_LIST when empty, else a new list of the
// members in dense order, position 0 first, in a block with room for
// ilist_room(size) items. Returns null when memory is short (a null list
// reads as empty).
IndexList* iset_freeze(const IndexSet* set) noexcept;

// Makes the set equal to `list`, item i becoming member i (the set takes the
// list's order); a null list empties the set. Cannot fail.
void iset_load(IndexSet* set, const IndexList* list) noexcept;

// Inserts the items of `list` from its last item to its first; a null list
// adds nothing. Cannot fail.
void iset_add_list(IndexSet* set, const IndexList* list) noexcept;

// Same members and the same order as iset_add_list(set, list) followed by
// iset_subtract(set, other), for a `set` that shares no member with `other`,
// but in time proportional to the list rather than to the sets: only the
// members the list appends can be in `other`, so both scans of the
// subtraction are replayed on that tail alone. Cannot fail.
void iset_add_list_minus(IndexSet* set, const IndexList* list, const IndexSet* other) noexcept;

// Releases a list; null and EMPTY_LIST are ignored. Cannot fail.
void ilist_free(IndexList* list) noexcept;

// Sorts the items in place, ascending; count unchanged. Cannot fail.
void ilist_sort(IndexList* list) noexcept;

// The count of a list, 0 for null. Cannot fail.
inline uint16_t ilist_count(const IndexList* list) noexcept { return list ? list->count : 0; }

// Debug check of the set's invariants (every member's pos points back at it,
// no duplicates, size within capacity). Returns false on a broken set.
bool iset_check(const IndexSet* set) noexcept;

}  // namespace vetaid
