// The definition of EncryptedFileArchive::sortItems, kept apart from the class
// header so only the code that sorts block lists pulls in <algorithm>.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "archives/encrypted_file_archive.h"

namespace ORNEL {

// Keys are drawn in position order, one call per item, so a callback that
// draws random numbers consumes the same draws for the same list. Items with
// equal keys keep their relative order.
template <class T>
void EncryptedFileArchive::sortItems(std::vector<T>& items, SortKeyCallback callback,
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
