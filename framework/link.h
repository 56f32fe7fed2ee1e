// An intrusive doubly linked list of nodes that carry their own links.
#pragma once

#include <cstdint>

namespace ORNEL {

// The list's ends and length; the nodes (T with `previous` and `next`
// pointers) belong to whoever made them. Every operation takes constant time.
// No lock: the owner guards it.
template <class T>
struct Link {
  uint32_t count = 0;
  T* first = nullptr;
  T* last = nullptr;

  void pushBack(T* node) { insertBetween(node, last, nullptr); }

  // Puts node back between two neighbours that are adjacent in the list
  // (either may be null for an end).
  void insertBetween(T* node, T* previous, T* next) {
    node->previous = previous;
    node->next = next;
    if (previous) {
      previous->next = node;
    } else {
      first = node;
    }
    if (next) {
      next->previous = node;
    } else {
      last = node;
    }
    ++count;
  }

  // Takes a node that is in this list out of it; its own links are left as
  // they were, so it can be put back with insertBetween.
  void remove(T* node) {
    if (node->previous) {
      node->previous->next = node->next;
    } else {
      first = node->next;
    }
    if (node->next) {
      node->next->previous = node->previous;
    } else {
      last = node->previous;
    }
    --count;
  }
};

}  // namespace ORNEL
