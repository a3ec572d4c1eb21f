// The perform map; see perform_map.h.
#include "perform/perform_map.h"
#include "perform/alloc.h"

#include <cstdio>
#include <cstdlib>

namespace vetaid {

namespace {

constexpr uint32_t MAP_GROWTH = 512;

}  // namespace

PerformMap* map_new(uint32_t slots) noexcept {
  if (slots < 256) slots = 256;
  // Beyond this the 16-bit capacity could not count the slots; the map never
  // needs more.
  if (slots > MAP_MAX_ENTRIES + 1) slots = MAP_MAX_ENTRIES + 1;
  auto* map = static_cast<PerformMap*>(mem_alloc(sizeof(PerformMap)));
  if (!map) return nullptr;
  map->nodes = static_cast<MapNode*>(mem_alloc(sizeof(MapNode) * slots));
  if (!map->nodes) {
    mem_free(map);
    return nullptr;
  }
  map->capacity = uint16_t(slots);
  map->count = 0;
  map->root = 0;
  return map;
}

uint32_t map_find(const PerformMap* map, uint32_t key) noexcept {
  uint16_t link = map->root;
  while (link != 0) {
    const MapNode& node = map->nodes[link];
    if (node.key == key) return uint32_t(link) - 1;
    link = node.key > key ? node.left : node.right;
  }
  return 0xFFFFFFFFu;
}

uint32_t map_number(PerformMap* map, uint32_t key) noexcept {
  uint16_t* link = &map->root;
  while (*link != 0) {
    MapNode& node = map->nodes[*link];
    if (node.key == key) return uint32_t(*link) - 1;
    link = node.key > key ? &node.left : &node.right;
  }
  if (map->count >= MAP_MAX_ENTRIES) {
    std::fprintf(stderr, "Too many PERFORM ranges in thunk_map: the limit is %u distinct start and end pairs\n",
                 unsigned(MAP_MAX_ENTRIES));
    std::exit(1);
  }
  uint16_t index = uint16_t(map->count + 1);
  if (index >= map->capacity) {
    // `link` points into the node array (or at root); keep it as an offset
    // across the reallocation.
    bool atRoot = link == &map->root;
    size_t linkOffset = atRoot ? 0 : size_t(reinterpret_cast<char*>(link) - reinterpret_cast<char*>(map->nodes));
    uint32_t capacity = uint32_t(map->capacity) + MAP_GROWTH;
    if (capacity > MAP_MAX_ENTRIES + 1) capacity = MAP_MAX_ENTRIES + 1;
    auto* nodes = static_cast<MapNode*>(mem_realloc(map->nodes, sizeof(MapNode) * capacity));
    if (!nodes) {
      std::perror("Memory allocation error in thunk_map");
      std::exit(1);
    }
    map->nodes = nodes;
    map->capacity = uint16_t(capacity);
    if (!atRoot) link = reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(nodes) + linkOffset);
  }
  map->count = index;
  *link = index;
  map->nodes[index] = MapNode{key, 0, 0};
  return uint32_t(index) - 1;
}

void map_free(PerformMap* map) noexcept {
  if (!map) return;
  mem_free(map->nodes);
  mem_free(map);
}

}  // namespace vetaid
