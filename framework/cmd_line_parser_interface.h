// Command lines parsed into options and arguments.
#pragma once

#include <map>
#include <string>

#include "framework/object_interface.h"

namespace ORNEL {

// A command line split into arguments (a dash, a name and an optional value)
// and options (a slash and a name). Names compare case-sensitively.
//
// Made from a program's argument list (IFactory::createCmdLineParser with
// argc and argv), an entry that begins with a dash is an argument (one more
// dash dropped), named up to its first blank, tab or "=", with the rest of
// the entry as its value ("-level=3", "--file my doc.txt"), or else with the
// next entry as its value ("-file", "my doc.txt"); values keep their bytes.
// The limits:
//   - argv[0], the program's name, gives nothing, whatever it holds;
//   - an option entry ("/force") ends at its first blank or tab: "/a b" is
//     the option "a", and the rest of the entry is dropped;
//   - a value that begins with '-' is an argument: "-n", "-5" gives n with an
//     empty value and an argument named "5"; "-n=-5" gives n the value -5.
// Any other entry gives nothing.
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
