// A pair of coordinates, with three constants per coordinate type.
#pragma once

namespace ORNEL {

template <class T>
struct Point {
  T x;
  T y;

  static const Point cZero;
  static const Point cMax;
  static const Point cMin;
};

// Defined in point.cpp, set when the library is loaded.
template <> const Point<int> Point<int>::cZero;
template <> const Point<int> Point<int>::cMax;
template <> const Point<int> Point<int>::cMin;
template <> const Point<unsigned int> Point<unsigned int>::cZero;
template <> const Point<unsigned int> Point<unsigned int>::cMax;
template <> const Point<unsigned int> Point<unsigned int>::cMin;
template <> const Point<float> Point<float>::cZero;
template <> const Point<float> Point<float>::cMax;
template <> const Point<float> Point<float>::cMin;

}  // namespace ORNEL
