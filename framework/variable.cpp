/*
 * Defines the shared null Variable: value 0, type kNone.
 */
#include "framework/variable.h"

namespace ORNEL {

const Variable Variable::cNull = {0, Variable::kNone};

}  // namespace ORNEL
