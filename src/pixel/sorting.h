// In-place sorts of signed 32-bit integers into ascending order by the exchange variant of
// Shell's method with halving gaps: for each gap n/2, n/4, ..., 1, passes over the pairs
// (i, i + gap) in increasing i exchange a pair whose first key is strictly greater, until a pass
// exchanges nothing. Not stable: equal keys may change their relative order.
#pragma once
#include <cstdint>

// Sorts a[1] to a[n] (the array is addressed from 1; a[0] is not touched). Nothing for n < 2.
void ShellSort(int32_t* a, int32_t n);
// Sorts keys[0] to keys[n - 1]; each exchange of two keys exchanges the same two positions of
// each companion array present (either may be null; their entries are moved, never compared).
// Nothing for n < 2.
void SortByIndex(int32_t* keys, int32_t* companion1, int32_t* companion2, int32_t n);
