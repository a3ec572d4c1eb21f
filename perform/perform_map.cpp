// The perform map; see perform_map.h.
#include "perform/perform_map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "perform/alloc.h"

namespace vetaid {

namespace {

constexpr uint32_t MAP_GROWTH = 512;

// The index's home position of `key`: a multiplicative hash with its high
// half folded in, which spreads the nearby keys of one program well.
inline uint32_t home(uint32_t key, uint32_t mask) noexcept {
  uint32_t h = key * 2654435769u;
  return (h ^ h >> 16) & mask;
}

// An index of `size` entries (a power of two) holding slots 1 .. count.
// Returns null when memory is short.
uint16_t* make_index(const uint32_t* keys, uint32_t count, uint32_t size) noexcept {
  auto* index = static_cast<uint16_t*>(mem_calloc(size, sizeof(uint16_t)));
  if (!index) return nullptr;
  uint32_t mask = size - 1;
  for (uint32_t slot = 1; slot <= count; ++slot) {
    uint32_t h = home(keys[slot], mask);
    while (index[h] != 0) h = (h + 1) & mask;
    index[h] = uint16_t(slot);
  }
  return index;
}

[[noreturn]] void map_out_of_memory() noexcept {
  std::perror("Memory allocation error in thunk_map");
  std::exit(1);
}

}  // namespace

PerformMap* map_new(uint32_t slots) noexcept {
  if (slots < 256) slots = 256;
  // Beyond this the 16-bit capacity could not count the slots; the map never
  // needs more.
  if (slots > MAP_MAX_ENTRIES + 1) slots = MAP_MAX_ENTRIES + 1;
  auto* map = static_cast<PerformMap*>(mem_alloc(sizeof(PerformMap)));
  if (!map) return nullptr;
  map->keys = static_cast<uint32_t*>(mem_alloc(sizeof(uint32_t) * slots));
  map->indexMask = 1023;
  map->index = map->keys ? make_index(map->keys, 0, map->indexMask + 1) : nullptr;
  if (!map->index) {
    mem_free(map->keys);
    mem_free(map);
    return nullptr;
  }
  map->capacity = uint16_t(slots);
  map->count = 0;
  return map;
}

uint32_t map_find(const PerformMap* map, uint32_t key) noexcept {
  const uint32_t mask = map->indexMask;
  for (uint32_t h = home(key, mask);; h = (h + 1) & mask) {
    uint16_t slot = map->index[h];
    if (slot == 0) return 0xFFFFFFFFu;
    if (map->keys[slot] == key) return uint32_t(slot) - 1;
  }
}

uint32_t map_number(PerformMap* map, uint32_t key) noexcept {
  uint32_t mask = map->indexMask;
  uint32_t h = home(key, mask);
  for (;; h = (h + 1) & mask) {
    uint16_t slot = map->index[h];
    if (slot == 0) break;
    if (map->keys[slot] == key) return uint32_t(slot) - 1;
  }
  if (map->count >= MAP_MAX_ENTRIES) {
    std::fprintf(stderr, "Too many PERFORM ranges in thunk_map: the limit is %u distinct start and end pairs\n",
                 unsigned(MAP_MAX_ENTRIES));
    std::exit(1);
  }
  uint16_t slot = uint16_t(map->count + 1);
  if (slot >= map->capacity) {
    uint32_t capacity = uint32_t(map->capacity) + MAP_GROWTH;
    if (capacity > MAP_MAX_ENTRIES + 1) capacity = MAP_MAX_ENTRIES + 1;
    auto* keys = static_cast<uint32_t*>(mem_realloc(map->keys, sizeof(uint32_t) * capacity));
    if (!keys) map_out_of_memory();
    map->keys = keys;
    map->capacity = uint16_t(capacity);
  }
  map->keys[slot] = key;
  map->count = slot;
  if (uint32_t(slot) * 2 > mask) {
    // More than half full with this key: double the index, which places the
    // new key too.
    uint16_t* index = make_index(map->keys, slot, 2 * (mask + 1));
    if (!index) map_out_of_memory();
    mem_free(map->index);
    map->index = index;
    map->indexMask = 2 * mask + 1;
  } else {
    map->index[h] = slot;
  }
  return uint32_t(slot) - 1;
}

void map_free(PerformMap* map) noexcept {
  if (!map) return;
  mem_free(map->keys);
  mem_free(map->index);
  mem_free(map);
}

}  // namespace vetaid
