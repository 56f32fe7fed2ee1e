// Regular expressions tested against subjects.
#pragma once

#include "framework/object.h"

namespace ORNEL {

// Its operations come with the regular-expression object.
class IRegExp : public IObject {};

}  // namespace ORNEL
