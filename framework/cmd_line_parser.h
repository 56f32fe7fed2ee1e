// The command-line parser made by the factory.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "framework/cmd_line_parser_interface.h"

namespace ORNEL {

// Splits one command-line text into arguments and options. Made by the
// factory with one reference. Not synchronised: init must not run while
// another thread reads the parser; reads alone may share it.
//
// Reading the text, from its first character:
//   "-" starts an argument; a second dash right after it is dropped, so
//       "--level=3" is the argument "level". The name runs to the first blank,
//       tab or "="; that one separator is dropped and the value follows up to
//       the next blank, tab or dash. Inside the value, text in double quotes
//       or apostrophes is taken as it is (blanks and dashes included) and the
//       quotes are dropped. The last argument of a name wins.
//   "/" starts an option, which runs to the next blank or tab.
//   Anything else is skipped one character at a time.
class CmdLineParser : public TObject<ICmdLineParser> {
 public:
  CmdLineParser() = default;

  // Empties the parser, then parses the text. Every text is accepted.
  bool init(const std::string& commandLine);

  bool hasOption(const std::string& name) override;
  bool hasArg(const std::string& name) override;
  const std::string& getArgAsString(const std::string& name) override;
  const std::map<std::string, std::string>& getArgs() override;

  // Joins an argument list into one command line that parses back into the
  // same entries: each entry is followed by one blank, and a value that
  // holds a blank, a tab, a quote mark or a dash is quoted so that it stays
  // one value (an argument's name and separator stay as they are). The
  // program name (argv[0]) is included; null entries count as empty.
  static std::string joinArguments(uint32_t argc, const char* const* argv);

 private:
  // Both return the position of the first character they did not take.
  size_t parseArgument(const std::string& text, size_t position);
  size_t parseOption(const std::string& text, size_t position);

  std::map<std::string, std::string> mArgs;
  std::set<std::string> mOptions;
};

}  // namespace ORNEL
