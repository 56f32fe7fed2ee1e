/*
 * Defines the zero, largest and smallest constant of Point for int, unsigned int and float, with
 * both coordinates holding the same extreme value of their type.
 */
#include "framework/point.h"

#include <cfloat>
#include <cstdint>

namespace ORNEL {

template <>
const Point<int> Point<int>::cZero = {0, 0};
template <>
const Point<int> Point<int>::cMax = {INT32_MAX, INT32_MAX};
template <>
const Point<int> Point<int>::cMin = {INT32_MIN, INT32_MIN};

template <>
const Point<unsigned int> Point<unsigned int>::cZero = {0, 0};
template <>
const Point<unsigned int> Point<unsigned int>::cMax = {UINT32_MAX, UINT32_MAX};
// Unsigned coordinates have no negative values, so cMin is the same as cZero.
template <>
const Point<unsigned int> Point<unsigned int>::cMin = {0, 0};

template <>
const Point<float> Point<float>::cZero = {0.0f, 0.0f};
template <>
const Point<float> Point<float>::cMax = {FLT_MAX, FLT_MAX};
// -FLT_MAX is the most negative finite float; FLT_MIN would be the smallest positive one.
template <>
const Point<float> Point<float>::cMin = {-FLT_MAX, -FLT_MAX};

}  // namespace ORNEL
