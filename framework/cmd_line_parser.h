// The command-line parser made by the factory.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "framework/cmd_line_parser_interface.h"
#include "framework/object_template.h"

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

  // Joins an argument list into one command line, each entry followed by one
  // blank, that parses into what the list means:
  //   argv[0] is the program name and gives nothing;
  //   an entry that begins with a dash is an argument, named up to its first
  //     blank, tab or "=" (after one or two dashes), with the rest of the
  //     entry as its value; without that separator, the next entry is its
  //     value unless that one begins with a dash too;
  //   any other entry that begins with a slash is an option, up to its first
  //     blank or tab (an option name cannot hold either; the rest is dropped);
  //   anything else gives nothing.
  // Values come back byte for byte: one that holds a blank, a tab, a quote
  // mark or a dash is quoted. A word that gives nothing is written as it is,
  // or left out when a dash or slash in it would start an argument or option.
  // Null entries count as empty.
  static std::string joinArguments(uint32_t argc, const char* const* argv);

 private:
  // Both return the position of the first character they did not take.
  size_t parseArgument(const std::string& text, size_t position);
  size_t parseOption(const std::string& text, size_t position);

  std::map<std::string, std::string> mArgs;
  std::set<std::string> mOptions;
};

}  // namespace ORNEL
