#include "framework/cmd_line_parser.h"

#include "framework/platform/empty_string.h"

namespace ORNEL {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Characters that would end a value or open a quoted part when the joined
// line is parsed again (an unquoted dash starts the next argument).
bool needsQuotes(const std::string& value) {
  return value.find_first_of(" \t'\"-") != std::string::npos;
}

// Wraps text in apostrophes; an apostrophe inside is closed over and written
// in double quotes, so any text comes back unchanged.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string joinedValue(const std::string& value) {
  return needsQuotes(value) ? quoted(value) : value;
}

// Where an argument entry ("-name", "--name=value", "-name value") has the
// one blank, tab or "=" that ends its name (a second dash is none of them);
// npos when it has none.
size_t separatorOf(const std::string& argument) {
  return argument.find_first_of(" \t=", 1);
}

// An argument entry keeps its dashes, name and separator as they are (the
// parser takes any character of a name as it stands) and has its value
// quoted as needed.
std::string joinedArgument(const std::string& argument) {
  const size_t separator = separatorOf(argument);
  if (separator == std::string::npos) return argument;
  return argument.substr(0, separator + 1) + joinedValue(argument.substr(separator + 1));
}

// An option ends at its first blank or tab. What follows in the entry could
// not belong to it and is left out, so that it cannot turn into arguments.
std::string joinedOption(const std::string& option) {
  return option.substr(0, option.find_first_of(" \t"));
}

// A word that is neither argument, value nor option (the program name, a
// stray word) is skipped by the parser as long as it holds no dash or slash,
// which would start an argument or option inside it; such a word is left
// out.
std::string joinedSkippedWord(const std::string& word) {
  return word.find_first_of("-/") == std::string::npos ? word : std::string();
}

}  // namespace

bool CmdLineParser::init(const std::string& commandLine) {
  mArgs.clear();
  mOptions.clear();
  size_t position = 0;
  while (position < commandLine.size()) {
    switch (commandLine[position]) {
      case '-':
        position = parseArgument(commandLine, position + 1);
        break;
      case '/':
        position = parseOption(commandLine, position + 1);
        break;
      default:  // blanks, and words that start with neither
        ++position;
        break;
    }
  }
  return true;
}

size_t CmdLineParser::parseArgument(const std::string& text, size_t position) {
  enum State { Name, Value, DoubleQuoted, SingleQuoted };
  if (position < text.size() && text[position] == '-') ++position;
  State state = Name;
  std::string name;
  std::string value;
  for (; position < text.size(); ++position) {
    const char c = text[position];
    if (state == SingleQuoted || state == DoubleQuoted) {
      if (c == (state == SingleQuoted ? '\'' : '"')) {
        state = Value;
      } else {
        value += c;
      }
    } else if (state == Value) {
      if (isBlank(c) || c == '-') break;  // left for the caller
      if (c == '"') {
        state = DoubleQuoted;
      } else if (c == '\'') {
        state = SingleQuoted;
      } else {
        value += c;
      }
    } else if (isBlank(c) || c == '=') {
      state = Value;  // one separator only: a second blank ends the argument
    } else {
      name += c;
    }
  }
  mArgs[name] = value;
  return position;
}

size_t CmdLineParser::parseOption(const std::string& text, size_t position) {
  const size_t start = position;
  while (position < text.size() && !isBlank(text[position])) ++position;
  if (position > start) mOptions.insert(text.substr(start, position - start));
  return position;
}

bool CmdLineParser::hasOption(const std::string& name) {
  return mOptions.count(name) != 0;
}

bool CmdLineParser::hasArg(const std::string& name) {
  return mArgs.count(name) != 0;
}

const std::string& CmdLineParser::getArgAsString(const std::string& name) {
  auto it = mArgs.find(name);
  if (it != mArgs.end()) return it->second;
  return emptyString();
}

const std::map<std::string, std::string>& CmdLineParser::getArgs() {
  return mArgs;
}

std::string CmdLineParser::joinArguments(uint32_t argc, const char* const* argv) {
  std::string line;
  bool valueFollows = false;  // the entry before was an argument without value
  for (uint32_t i = 0; argv && i < argc; ++i) {
    const std::string entry = argv[i] ? argv[i] : "";
    const char first = entry.empty() ? '\0' : entry[0];
    const bool isValue = valueFollows && first != '-';
    valueFollows = false;
    if (i == 0) {
      line += joinedSkippedWord(entry);  // the program name
    } else if (isValue) {
      line += joinedValue(entry);
    } else if (first == '-') {
      line += joinedArgument(entry);
      valueFollows = separatorOf(entry) == std::string::npos;
    } else if (first == '/') {
      line += joinedOption(entry);
    } else {
      line += joinedSkippedWord(entry);
    }
    line += ' ';
  }
  return line;
}

}  // namespace ORNEL
