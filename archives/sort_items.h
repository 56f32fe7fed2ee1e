// Puts a list in the order of keys a callback gives for its positions: how
// repacking orders the blocks of a resource (by the contract packer's
// random keys).
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace ORNEL {

// Keys are drawn in position order, one call per item, so a callback that
// draws random numbers consumes the same draws for the same list. Items with
// equal keys keep their relative order. A null callback keeps the order.
template <class T>
void sortItems(std::vector<T>& items, uint32_t (*callback)(uint32_t position, void* context),
               void* context) {
  if (callback == nullptr) return;
  struct SortData {
    uint32_t key;
    T item;
  };
  std::vector<SortData> sorted;
  sorted.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    sorted.push_back(SortData{callback(static_cast<uint32_t>(i), context), std::move(items[i])});
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const SortData& a, const SortData& b) { return a.key < b.key; });
  for (size_t i = 0; i < items.size(); ++i) items[i] = std::move(sorted[i].item);
}

}  // namespace ORNEL
