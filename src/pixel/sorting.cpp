// The diminishing-gap exchange sort behind ShellSort and SortByIndex, written once over a base
// pointer so that ShellSort's 1-based array and SortByIndex's 0-based arrays share it.
#include "pixel/sorting.h"

#include <utility>

namespace {

// Sorts base[0..n-1], carrying c1 and c2 (each may be null) along with every exchange.
void ExchangeSort(int32_t* base, int32_t* c1, int32_t* c2, int32_t n) {
  if (!base || n < 2) return;
  int32_t gap = n;
  while (gap > 1) {
    gap /= 2;
    bool exchanged;
    do {
      exchanged = false;
      for (int32_t i = 0; i + gap < n; ++i) {
        if (base[i] > base[i + gap]) {
          std::swap(base[i], base[i + gap]);
          if (c1) std::swap(c1[i], c1[i + gap]);
          if (c2) std::swap(c2[i], c2[i + gap]);
          exchanged = true;
        }
      }
    } while (exchanged);
  }
}

}  // namespace

void ShellSort(int32_t* a, int32_t n) {
  if (!a) return;
  ExchangeSort(a + 1, nullptr, nullptr, n);
}

void SortByIndex(int32_t* keys, int32_t* companion1, int32_t* companion2, int32_t n) {
  ExchangeSort(keys, companion1, companion2, n);
}
