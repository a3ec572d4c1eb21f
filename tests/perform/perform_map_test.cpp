// The perform map: numbering in order of first appearance, unsigned keys,
// in any order of first appearance, growth in steps of 512, and the 16-bit
// limit.
#include <gtest/gtest.h>

#include <map>
#include <vector>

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

// Orders of first appearance that make naive search structures degenerate:
// increasing (the commonest in real programs), decreasing, zig-zag from both
// ends, keys that differ only in their high or low half, and a scattered
// order. Each is numbered against a plain reference, up to the map's limit
// for the first.
TEST(PerformMap, NumbersAsFirstAppearanceInAdversarialOrders) {
  struct Order {
    const char* name;
    uint32_t count;
    uint32_t (*key)(uint32_t i, uint32_t n);
  } orders[] = {
      {"increasing", MAP_MAX_ENTRIES, [](uint32_t i, uint32_t) { return map_make_key(i, i); }},
      {"decreasing", 30000, [](uint32_t i, uint32_t n) { return map_make_key(n - i, n - i); }},
      {"zig-zag", 30000,
       [](uint32_t i, uint32_t n) { return i % 2 ? map_make_key(n - i / 2, 7) : map_make_key(i / 2, 7); }},
      {"start only", 20000, [](uint32_t i, uint32_t) { return map_make_key(i, 0); }},
      {"end only", 20000, [](uint32_t i, uint32_t) { return map_make_key(0, 0xFFFF - i); }},
      {"unsigned halves", 4, [](uint32_t i, uint32_t) { return map_make_key(0x7FFF + i % 2, i / 2); }},
      {"scattered", 40000, [](uint32_t i, uint32_t) { return map_make_key((i * 40503u) & 0xFFFF, i >> 16); }},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.name);
    MapOwner m;
    std::map<uint32_t, uint32_t> reference;
    std::vector<uint32_t> byNumber;
    // Every key twice, the second time after all of the first: repeats add
    // nothing and give the first number.
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t i = 0; i < o.count; ++i) {
        uint32_t key = o.key(i, o.count);
        auto [at, added] = reference.emplace(key, uint32_t(byNumber.size()));
        if (added) byNumber.push_back(key);
        ASSERT_EQ(map_number(m.map, key), at->second) << "key " << key;
      }
    }
    ASSERT_EQ(map_count(m.map), byNumber.size());
    for (uint32_t n = 0; n < byNumber.size(); ++n) {
      ASSERT_EQ(map_key(m.map, n), byNumber[n]);
      ASSERT_EQ(map_find(m.map, byNumber[n]), n);
    }
    EXPECT_EQ(map_find(m.map, map_make_key(0xFFFF, 0xFFFE)), reference.count(map_make_key(0xFFFF, 0xFFFE))
                                                                 ? reference[map_make_key(0xFFFF, 0xFFFE)]
                                                                 : 0xFFFFFFFFu);
  }
}

TEST(PerformMap, SmallRequestsGetTwoHundredFiftySixSlots) {
  PerformMap* map = map_new(10);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->capacity, 256);
  map_free(map);
}

TEST(PerformMap, GrowsAtTheFiveHundredTwelfthKeyAndKeepsItsKeys) {
  MapOwner m;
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
        // An odd multiplier permutes the 16-bit values: distinct keys.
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

#ifdef VETAID_ASSERTS
// The sanitizer builds check stated preconditions: a number the map never
// gave has no key.
TEST(PerformMapDeathTest, KeyOfANumberNotGivenIsABrokenPrecondition) {
  EXPECT_DEATH(
      {
        MapOwner m;
        map_number(m.map, map_make_key(1, 1));
        map_key(m.map, 1);
      },
      "vetaid: map_key: perform number not below the map's count");
}
#endif

}  // namespace
}  // namespace vetaid
