// Command lines parsed into options and arguments.
#pragma once

#include <map>
#include <string>

#include "framework/object_interface.h"

namespace ORNEL {

// A command line split into arguments (a dash, a name and an optional value)
// and options (a slash and a name). Names compare case-sensitively.
class ICmdLineParser : public IObject {
 public:
  virtual bool hasOption(const std::string& name) = 0;
  virtual bool hasArg(const std::string& name) = 0;
  // The argument's value; an empty string when the name is absent or was
  // given without a value. The reference stays valid while the parser lives.
  virtual const std::string& getArgAsString(const std::string& name) = 0;
  // Every argument, name to value, ordered by the bytes of the names.
  virtual const std::map<std::string, std::string>& getArgs() = 0;
};

}  // namespace ORNEL
