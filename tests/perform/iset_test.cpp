// Index sets: the dense-order rules that the analysis depends on, checked
// element by element, and the frozen lists.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "perform/iset.h"

namespace vetaid {
namespace {

std::vector<uint16_t> order(const IndexSet* s) { return {s->items, s->items + s->size}; }

std::vector<uint16_t> items(const IndexList* l) {
  return l ? std::vector<uint16_t>(l->items, l->items + l->count) : std::vector<uint16_t>{};
}

struct SetOwner {
  IndexSet* set;
  explicit SetOwner(uint16_t capacity, std::initializer_list<uint16_t> members = {}) : set(iset_new(capacity)) {
    for (uint16_t v : members) iset_insert(set, v);
  }
  ~SetOwner() { iset_free(set); }
  operator IndexSet*() const { return set; }
};

TEST(IndexSet, FreshSetWithGarbagePositionsHasNoMembers) {
  SetOwner s(64);
  // Stale positions pointing at the (unused) slots must not fake membership.
  std::memset(s.set->pos, 0, 64 * sizeof(uint16_t));
  std::memset(s.set->items, 0, 64 * sizeof(uint16_t));
  for (uint16_t v = 0; v < 64; ++v) EXPECT_FALSE(iset_contains(s, v)) << v;
  iset_remove(s, 0);  // removing a non-member of an empty set changes nothing
  EXPECT_EQ(iset_size(s), 0);
  EXPECT_TRUE(iset_check(s));
}

TEST(IndexSet, InsertAppendsOnceAndRemoveFillsHoleWithLast) {
  SetOwner s(16, {3, 5, 7});
  iset_insert(s, 5);
  EXPECT_EQ(order(s), (std::vector<uint16_t>{3, 5, 7}));
  iset_remove(s, 3);
  EXPECT_EQ(order(s), (std::vector<uint16_t>{7, 5}));
  iset_remove(s, 9);  // not a member, stale pos of 9 irrelevant
  iset_remove(s, 3);
  EXPECT_EQ(order(s), (std::vector<uint16_t>{7, 5}));
  EXPECT_EQ(iset_pop(s), 5);
  EXPECT_EQ(order(s), (std::vector<uint16_t>{7}));
  // A removed value's stale pos entry still points at a live slot.
  iset_insert(s, 3);
  EXPECT_FALSE(iset_contains(s, 5));
  EXPECT_TRUE(iset_check(s));
  iset_clear(s);
  EXPECT_TRUE(iset_is_empty(s));
  EXPECT_FALSE(iset_contains(s, 7));
}

TEST(IndexSet, UnionAppendsOtherFromLastToFirst) {
  SetOwner a(16, {1}), b(16, {7, 8, 1, 9});
  iset_union(a, b);
  EXPECT_EQ(order(a), (std::vector<uint16_t>{1, 9, 8, 7}));
  EXPECT_EQ(order(b), (std::vector<uint16_t>{7, 8, 1, 9}));
}

struct SubtractCase {
  std::vector<uint16_t> set, other, expected;
};

class Subtract : public ::testing::TestWithParam<SubtractCase> {};

TEST_P(Subtract, KeepsTheOrderOfItsScan) {
  const SubtractCase& c = GetParam();
  SetOwner a(32), b(32);
  for (uint16_t v : c.set) iset_insert(a, v);
  for (uint16_t v : c.other) iset_insert(b, v);
  iset_subtract(a, b);
  EXPECT_EQ(order(a), c.expected);
  EXPECT_EQ(order(b), c.other);
  EXPECT_TRUE(iset_check(a));
}

INSTANTIATE_TEST_SUITE_P(
    Order, Subtract,
    ::testing::Values(
        // other no larger: remove 4 (5 fills), then 2 (current last, 3, fills)
        SubtractCase{{1, 2, 3, 4, 5}, {2, 4}, {1, 5, 3}},
        // other larger: walk set last to first; {1} remains
        SubtractCase{{1, 2}, {2, 3, 4}, {1}},
        // The two scans part ways on the same members: with other larger the
        // positions are walked (2 out, 4 fills; 1 out, 3 fills) -> 3, 4 ...
        SubtractCase{{1, 2, 3, 4}, {2, 1, 8, 9, 7}, {3, 4}},
        // ... with equal sizes other's members go (1 out, 4 fills; 2 out, 3
        // fills) -> 4, 3
        SubtractCase{{1, 2, 3, 4}, {2, 1, 8, 9}, {4, 3}},
        // other larger, holes filled: walk p=2 (6 out), p=1 (5 stays), p=0
        // (4 out, 5 fills)
        SubtractCase{{4, 5, 6}, {4, 6, 8, 9}, {5}},
        SubtractCase{{}, {1}, {}}, SubtractCase{{1, 2}, {}, {1, 2}}));

TEST(IndexSet, IntersectsScansTheSmallerSet) {
  SetOwner a(16, {1, 2, 3}), b(16, {3}), empty(16);
  EXPECT_EQ(iset_intersects(a, b), 1);
  EXPECT_EQ(iset_intersects(b, a), 1);
  EXPECT_EQ(iset_intersects(a, empty), 0);
  EXPECT_EQ(iset_intersects(empty, a), 0);
  SetOwner c(16, {4, 5, 6, 7});
  EXPECT_EQ(iset_intersects(a, c), 0);
}

TEST(IndexSet, IterationAndForEachGoLastToFirst) {
  SetOwner s(16, {4, 0, 9});
  std::vector<uint16_t> seen;
  uint16_t v;
  iset_iter_begin(s);
  while (iset_iter_next(s, &v)) seen.push_back(v);
  EXPECT_EQ(seen, (std::vector<uint16_t>{9, 0, 4}));
  EXPECT_EQ(order(s), (std::vector<uint16_t>{4, 0, 9}));

  std::vector<uint32_t> each;
  iset_for_each(s, [](uint32_t m, void* ctx) { static_cast<std::vector<uint32_t>*>(ctx)->push_back(m); }, &each);
  EXPECT_EQ(each, (std::vector<uint32_t>{9, 0, 4}));

  SetOwner empty(4);
  iset_iter_begin(empty);
  EXPECT_EQ(iset_iter_next(empty, &v), 0);
}

TEST(IndexSet, FreezeLoadAndAddListKeepTheirOrders) {
  SetOwner s(16, {5, 2, 11});
  IndexList* list = iset_freeze(s);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(items(list), (std::vector<uint16_t>{5, 2, 11}));

  SetOwner t(16, {1, 2, 3, 4});
  iset_load(t, list);  // takes the list's order, drops the old members
  EXPECT_EQ(order(t), (std::vector<uint16_t>{5, 2, 11}));
  EXPECT_FALSE(iset_contains(t, 1));
  IndexList* again = iset_freeze(t);
  EXPECT_EQ(items(again), items(list));

  SetOwner u(16, {2});
  iset_add_list(u, list);  // last item first: 11, then 5 (2 is a member)
  EXPECT_EQ(order(u), (std::vector<uint16_t>{2, 11, 5}));
  iset_add_list(u, nullptr);
  iset_load(u, nullptr);
  EXPECT_TRUE(iset_is_empty(u));

  ilist_sort(list);
  EXPECT_EQ(items(list), (std::vector<uint16_t>{2, 5, 11}));
  ilist_free(list);
  ilist_free(again);
}

TEST(IndexSet, EmptyFreezesToTheSharedEmptyList) {
  SetOwner s(8);
  IndexList* list = iset_freeze(s);
  EXPECT_EQ(list, &EMPTY_LIST);
  EXPECT_EQ(list->count, 0);
  ilist_sort(list);
  ilist_free(list);
  ilist_free(nullptr);
  EXPECT_EQ(EMPTY_LIST.count, 0);
}

TEST(IndexSet, GrowKeepsMembersAndOrder) {
  SetOwner s(4, {3, 0, 2});
  iset_iter_begin(s);
  uint16_t v;
  ASSERT_TRUE(iset_iter_next(s, &v));  // cursor now inside items
  ASSERT_EQ(iset_grow(s, 1000), 0);
  EXPECT_EQ(iset_capacity(s), 1000);
  EXPECT_EQ(order(s), (std::vector<uint16_t>{3, 0, 2}));
  iset_insert(s, 999);
  EXPECT_TRUE(iset_contains(s, 999));
  ASSERT_TRUE(iset_iter_next(s, &v));  // the iteration goes on in the new array
  EXPECT_EQ(v, 0);
  EXPECT_EQ(iset_grow(s, 2), 1);  // would lose members: refused, unchanged
  EXPECT_EQ(iset_capacity(s), 1000);
  EXPECT_TRUE(iset_check(s));
}

TEST(IndexSet, FullSixteenBitRange) {
  SetOwner s(0xFFFF);
  iset_insert(s, 0xFFFE);
  iset_insert(s, 0);
  EXPECT_TRUE(iset_contains(s, 0xFFFE));
  EXPECT_EQ(iset_pop(s), 0);
  EXPECT_EQ(iset_pop(s), 0xFFFE);
}

}  // namespace
}  // namespace vetaid

namespace vetaid {
namespace {

// iset_add_list_minus must leave exactly what iset_add_list followed by
// iset_subtract leaves, member for member in order, whichever scan the
// subtraction takes; long lists included.
TEST(IndexSet, AddListMinusEqualsAddListThenSubtract) {
  uint64_t s = 12345;
  auto rnd = [&s](uint32_t n) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    uint16_t capacity = round % 10 == 0 ? 4000 : 64;
    SetOwner a(capacity), b(capacity), other(capacity);
    uint32_t inOther = rnd(capacity / 2), inSet = rnd(capacity / 3);
    for (uint32_t i = 0; i < inOther; ++i) iset_insert(other, uint16_t(rnd(capacity)));
    for (uint32_t i = 0; i < inSet; ++i) {
      uint16_t v = uint16_t(rnd(capacity));
      if (!iset_contains(other, v)) {
        iset_insert(a, v);
        iset_insert(b, v);
      }
    }
    uint32_t len = round % 10 == 0 ? 1500 + rnd(1500) : rnd(24);
    SetOwner distinct(capacity);
    for (uint32_t i = 0; i < len; ++i) iset_insert(distinct, uint16_t(rnd(capacity)));
    IndexList* list = iset_freeze(distinct);
    iset_add_list(a, list);
    iset_subtract(a, other);
    iset_add_list_minus(b, list, other);
    ASSERT_EQ(order(b), order(a)) << "round " << round;
    ASSERT_TRUE(iset_check(b));
    ilist_free(list);
  }
}

}  // namespace
}  // namespace vetaid
