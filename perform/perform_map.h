// The perform map `thunk_map`: gives every distinct PERFORM range
// (start procedure, end procedure) a perform number, 0 for the first pair
// asked about and one more for each new pair, in order of first appearance,
// and turns a number back into its pair.
//
// The numbers are kept in one growable array of keys: slot 0 is never used,
// perform number k is slot k + 1, so a number turns back into its pair with
// one index. Lookups go through a side index, an open-addressing hash table
// of slot numbers with linear probing, at most half full, doubled when it
// would be fuller: a lookup costs O(1) expected whatever the order in which
// pairs first appear (increasing, decreasing or any other).
//
// Limits: capacity and count are 16-bit. From 512 slots growing by 512 the
// array reaches 65,024 slots holding 65,023 entries (perform numbers 0 to
// 65,022); a further new pair ends the process with a message, rather than
// let the counters wrap and hand out wrong numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vetaid.h"
#include "perform/alloc.h"

namespace vetaid {

// Largest number of entries the map holds.
constexpr uint32_t MAP_MAX_ENTRIES = VETAID_MAX_RANGES;

struct PerformMap {
  uint32_t* keys;     // `capacity` slots; slot k + 1 holds perform number k
  uint16_t capacity;  // number of key slots
  uint16_t count;     // number of entries = slot of the newest key
  uint16_t* index;    // `indexMask + 1` entries: a slot number, 0 for none
  uint32_t indexMask;  // the index's size (a power of two) minus 1
};

// The key of the range start THRU end.
constexpr uint32_t map_make_key(uint32_t start, uint32_t end) noexcept {
  return ((start & 0xFFFFu) << 16) | (end & 0xFFFFu);
}
constexpr uint16_t map_key_start(uint32_t key) noexcept { return uint16_t(key >> 16); }
constexpr uint16_t map_key_end(uint32_t key) noexcept { return uint16_t(key & 0xFFFFu); }

// A map with `slots` key slots, at least 256. Returns null when its arrays
// cannot be allocated.
PerformMap* map_new(uint32_t slots) noexcept;

// The perform number of `key`, adding the key first when it is new. Ends the
// process (exit status 1, message on standard error) when the key array
// or the index cannot grow or when a 65,024th distinct key is asked for. Never returns a
// wrong number.
uint32_t map_number(PerformMap* map, uint32_t key) noexcept;

// The perform number of `key`, or -1 (as unsigned) when it has none; adds
// nothing. Cannot fail.
uint32_t map_find(const PerformMap* map, uint32_t key) noexcept;

// The number of perform numbers given so far. Cannot fail.
inline uint32_t map_count(const PerformMap* map) noexcept { return map->count; }

// The key of perform `number`, which must be below map_count. Cannot fail.
inline uint32_t map_key(const PerformMap* map, uint32_t number) noexcept {
  PERFORM_ASSERT(number < map->count, "perform number not below the map's count");
  return map->keys[number + 1];
}

// Releases the arrays and the header; null is ignored. Cannot fail.
void map_free(PerformMap* map) noexcept;

}  // namespace vetaid
