// The perform map `thunk_map`: gives every distinct PERFORM range
// (start procedure, end procedure) a perform number, 0 for the first pair
// asked about and one more for each new pair, in order of first appearance,
// and turns a number back into its pair.
//
// It is an unbalanced binary search tree in one growable array of nodes
// linked by 16-bit indices. Slot 0 is never used (index 0 means "no node");
// perform number k is node k + 1. Nodes never move within the array, so the
// links survive a reallocation. The tree is never rebalanced: pairs that
// first appear in increasing order make it a chain, which is the cost a
// caller sees in the worst case (one path per lookup).
//
// Limits: capacity and count are 16-bit. From 512 slots growing by 512 the
// array reaches 65,024 slots holding 65,023 entries (perform numbers 0 to
// 65,022); a further new pair ends the process with a message, rather than
// let the counters wrap and hand out wrong numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vetaid.h"

namespace vetaid {

// Largest number of entries the map holds.
constexpr uint32_t MAP_MAX_ENTRIES = VETAID_MAX_RANGES;

struct MapNode {
  uint32_t key;    // (start << 16) | end, compared unsigned
  uint16_t left;   // subtree of smaller keys; 0 for none
  uint16_t right;  // subtree of larger keys; 0 for none
};
static_assert(sizeof(MapNode) == 8);

struct PerformMap {
  MapNode* nodes;     // `capacity` slots; slot 0 unused
  uint16_t capacity;  // number of node slots
  uint16_t count;     // number of entries = index of the newest node
  uint16_t root;      // index of the root node; 0 while empty
};

// The key of the range start THRU end.
constexpr uint32_t map_make_key(uint32_t start, uint32_t end) noexcept {
  return ((start & 0xFFFFu) << 16) | (end & 0xFFFFu);
}
constexpr uint16_t map_key_start(uint32_t key) noexcept { return uint16_t(key >> 16); }
constexpr uint16_t map_key_end(uint32_t key) noexcept { return uint16_t(key & 0xFFFFu); }

// A map with `slots` node slots, at least 256. Returns null when the node
// array cannot be allocated.
PerformMap* map_new(uint32_t slots) noexcept;

// The perform number of `key`, adding the key first when it is new. Ends the
// process (exit status 1, message on standard error) when the node array
// cannot grow or when a 65,024th distinct key is asked for. Never returns a
// wrong number.
uint32_t map_number(PerformMap* map, uint32_t key) noexcept;

// The perform number of `key`, or -1 (as unsigned) when it has none; adds
// nothing. Cannot fail.
uint32_t map_find(const PerformMap* map, uint32_t key) noexcept;

// The number of perform numbers given so far. Cannot fail.
inline uint32_t map_count(const PerformMap* map) noexcept { return map->count; }

// The key of perform `number`, which must be below map_count. Cannot fail.
inline uint32_t map_key(const PerformMap* map, uint32_t number) noexcept {
  return map->nodes[number + 1].key;
}

// Releases the node array and the header; null is ignored. Cannot fail.
void map_free(PerformMap* map) noexcept;

}  // namespace vetaid
