// The perform map: numbering in order of first appearance, unsigned keys,
// growth in steps of 512 with links that survive it, and the 16-bit limit.
#include <gtest/gtest.h>

#include "perform/perform_map.h"

namespace vetaid {
namespace {

struct MapOwner {
  PerformMap* map = map_new(512);
  ~MapOwner() { map_free(map); }
};

TEST(PerformMap, NumbersPairsInOrderOfFirstAppearance) {
  MapOwner m;
  ASSERT_NE(m.map, nullptr);
  EXPECT_EQ(map_number(m.map, map_make_key(3, 5)), 0u);
  EXPECT_EQ(map_number(m.map, map_make_key(1, 2)), 1u);
  EXPECT_EQ(map_number(m.map, map_make_key(2, 1)), 2u);  // a different key
  EXPECT_EQ(map_number(m.map, map_make_key(3, 5)), 0u);  // adds nothing
  EXPECT_EQ(map_count(m.map), 3u);
  EXPECT_EQ(map_key(m.map, 0), (3u << 16) | 5u);
  EXPECT_EQ(map_key_start(map_key(m.map, 0)), 3);
  EXPECT_EQ(map_key_end(map_key(m.map, 0)), 5);
  EXPECT_EQ(map_find(m.map, map_make_key(2, 1)), 2u);
  EXPECT_EQ(map_find(m.map, map_make_key(9, 9)), 0xFFFFFFFFu);
  EXPECT_EQ(map_count(m.map), 3u);
}

TEST(PerformMap, KeysCompareUnsigned) {
  MapOwner m;
  map_number(m.map, map_make_key(0x7FFF, 0));
  map_number(m.map, map_make_key(0x8000, 0));
  const MapNode& root = m.map->nodes[m.map->root];
  EXPECT_EQ(root.key, 0x7FFF0000u);
  EXPECT_EQ(root.left, 0);
  EXPECT_EQ(m.map->nodes[root.right].key, 0x80000000u);
}

TEST(PerformMap, SmallRequestsGetTwoHundredFiftySixSlots) {
  PerformMap* map = map_new(10);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->capacity, 256);
  map_free(map);
}

TEST(PerformMap, GrowsAtTheFiveHundredTwelfthKeyAndKeepsLinks) {
  MapOwner m;
  // Decreasing keys make a chain of left links, each stored in the node
  // array that the growth moves.
  for (uint32_t i = 0; i < 511; ++i) ASSERT_EQ(map_number(m.map, map_make_key(1000 - i, 0)), i);
  EXPECT_EQ(m.map->capacity, 512);
  EXPECT_EQ(map_number(m.map, map_make_key(1000 - 511, 0)), 511u);
  EXPECT_EQ(m.map->capacity, 1024);
  for (uint32_t i = 0; i < 512; ++i) EXPECT_EQ(map_number(m.map, map_make_key(1000 - i, 0)), i);
  EXPECT_EQ(map_count(m.map), 512u);
}

TEST(PerformMapDeathTest, TheSixtyFiveThousandTwentyFourthPairEndsTheProcess) {
  EXPECT_EXIT(
      {
        // An odd multiplier permutes the 16-bit values: distinct keys in an
        // order that keeps the unbalanced tree shallow.
        auto key = [](uint32_t i) { return (i * 40503u) & 0xFFFFu; };
        PerformMap* map = map_new(512);
        for (uint32_t i = 0; i < MAP_MAX_ENTRIES; ++i) {
          if (map_number(map, key(i)) != i) std::exit(7);
        }
        if (map->capacity != 65024) std::exit(8);
        if (map_number(map, key(0)) != 0) std::exit(9);  // known keys still work
        map_number(map, key(MAP_MAX_ENTRIES));
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "limit is 65023");
}

}  // namespace
}  // namespace vetaid
