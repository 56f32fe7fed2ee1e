// Command lines parsed into options and arguments.
#pragma once

#include "framework/object.h"

namespace ORNEL {

// Its operations come with the command-line parser.
class ICmdLineParser : public IObject {};

}  // namespace ORNEL
