// ShellSort and SortByIndex: the worked example traced by hand through the exchange method,
// the bounds of the arrays, signed order, companions, and random arrays against std::sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "pixel/sorting.h"

namespace {

TEST(Sorting, WorkedExampleFollowsTheExchangeMethod) {
  // Gap 3: (0,3) 5>1, (2,5) 9>5, (3,6) 5>3 exchange, then a clean pass; gap 1: (2,3), (3,4),
  // (5,6) exchange, then a clean pass. The companion ends 3, 1, 6, 4, 5, 0, 2.
  std::vector<int32_t> keys = {5, 3, 9, 1, 3, 5, 3, 1000};
  std::vector<int32_t> index = {0, 1, 2, 3, 4, 5, 6, 1000};
  SortByIndex(keys.data(), index.data(), nullptr, 7);
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 3, 3, 3, 5, 5, 9, 1000}));
  EXPECT_EQ(index, (std::vector<int32_t>{3, 1, 6, 4, 5, 0, 2, 1000}));

  std::vector<int32_t> a = {-77, 5, 3, 9, 1, 3, 5, 3, -88};  // a[1..7]
  ShellSort(a.data(), 7);
  EXPECT_EQ(a, (std::vector<int32_t>{-77, 1, 3, 3, 3, 5, 5, 9, -88}));
}

TEST(Sorting, FewerThanTwoElementsChangeNothing) {
  for (int32_t n : {0, 1, -3}) {
    std::vector<int32_t> a = {9, 8, 7};
    ShellSort(a.data(), n);
    EXPECT_EQ(a, (std::vector<int32_t>{9, 8, 7}));
    std::vector<int32_t> k = {9, 8, 7}, c = {1, 2, 3};
    SortByIndex(k.data(), c.data(), c.data(), n);
    EXPECT_EQ(k, (std::vector<int32_t>{9, 8, 7}));
    EXPECT_EQ(c, (std::vector<int32_t>{1, 2, 3}));
  }
}

TEST(Sorting, KeysCompareAsSigned) {
  std::vector<int32_t> k = {3, -1, INT32_MAX, 0, INT32_MIN, -2};
  SortByIndex(k.data(), nullptr, nullptr, 6);
  EXPECT_EQ(k, (std::vector<int32_t>{INT32_MIN, -2, -1, 0, 3, INT32_MAX}));
}

TEST(Sorting, CompanionsFollowTheirKeysWhicheverArePresent) {
  std::mt19937 rng(5);
  for (int n : {2, 3, 10, 57, 256}) {
    std::vector<int32_t> original(size_t(n) + 1);
    for (int i = 0; i < n; ++i) original[size_t(i)] = int32_t(rng() % 40) - 20;  // many equal keys
    original[size_t(n)] = INT32_MIN;  // beyond the n elements: never read nor written
    std::vector<int32_t> sorted(original.begin(), original.end() - 1);
    std::sort(sorted.begin(), sorted.end());

    std::vector<int32_t> none = original;
    SortByIndex(none.data(), nullptr, nullptr, n);
    std::vector<int32_t> one = original, index(size_t(n) + 1, -1);
    for (int i = 0; i < n; ++i) index[size_t(i)] = i;
    SortByIndex(one.data(), index.data(), nullptr, n);
    std::vector<int32_t> two = original, first(size_t(n) + 1, -1), second(size_t(n) + 1, -1);
    for (int i = 0; i < n; ++i) {
      first[size_t(i)] = i;
      second[size_t(i)] = 1000 + original[size_t(i)];
    }
    SortByIndex(two.data(), nullptr, second.data(), n);
    std::vector<int32_t> both = original;
    SortByIndex(both.data(), first.data(), second.data(), n);

    for (const std::vector<int32_t>* k : {&none, &one, &two, &both}) {
      EXPECT_EQ(std::vector<int32_t>(k->begin(), k->end() - 1), sorted) << n;
      EXPECT_EQ(k->back(), INT32_MIN) << n;
    }
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(one[size_t(j)], original[size_t(index[size_t(j)])]) << n << " at " << j;
      EXPECT_EQ(first[size_t(j)], index[size_t(j)]) << n << " at " << j;  // the same exchanges
    }
    EXPECT_EQ(index.back(), -1);
    EXPECT_EQ(first.back(), -1);
    EXPECT_EQ(second.back(), -1);
  }
}

TEST(Sorting, SortedInputIsNeverExchanged) {
  // Equal keys are exchanged only when strictly greater, so an ascending array with runs of
  // equal keys keeps its companion in order.
  std::vector<int32_t> k = {-5, -5, 0, 0, 0, 2, 7, 7, 9, 9, 9, 9};
  std::vector<int32_t> c(k.size());
  for (size_t i = 0; i < c.size(); ++i) c[i] = int32_t(i);
  const std::vector<int32_t> before = c;
  SortByIndex(k.data(), c.data(), nullptr, int32_t(k.size()));
  EXPECT_EQ(c, before);
}

TEST(Sorting, ShellSortOnRandomArraysLeavesBothEndsAlone) {
  std::mt19937 rng(11);
  for (int n : {2, 5, 64, 301}) {
    std::vector<int32_t> a(size_t(n) + 2);
    for (auto& v : a) v = int32_t(rng());
    const int32_t head = a.front(), tail = a.back();
    std::vector<int32_t> want(a.begin() + 1, a.end() - 1);
    std::sort(want.begin(), want.end());
    ShellSort(a.data(), n);
    EXPECT_EQ(a.front(), head);
    EXPECT_EQ(a.back(), tail);
    EXPECT_EQ(std::vector<int32_t>(a.begin() + 1, a.end() - 1), want) << n;
  }
}

}  // namespace
