#include "framework/cmd_line_parser.h"

#include "framework/platform/empty_string.h"

namespace ORNEL {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Characters that would split a value or open a quoted part when the joined
// line is parsed again (an unquoted dash starts the next name).
bool needsQuotes(const std::string& text) {
  return text.find_first_of(" \t'\"-") != std::string::npos;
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

// An entry as it goes into the joined line. An argument entry ("-name value",
// "-name=value") keeps its dashes, name and separator as they are and has
// only its value quoted; an option entry ends at a blank whatever is done, so
// it stays as it is.
std::string joinedEntry(const std::string& entry) {
  if (entry.empty() || entry[0] == '/') return entry;
  if (entry[0] != '-') return needsQuotes(entry) ? quoted(entry) : entry;
  size_t nameStart = entry.size() > 1 && entry[1] == '-' ? 2 : 1;
  size_t separator = entry.find_first_of(" \t=", nameStart);
  if (separator == std::string::npos) return entry;  // quotes in a name are plain
  std::string value = entry.substr(separator + 1);
  if (!needsQuotes(value)) return entry;
  return entry.substr(0, separator + 1) + quoted(value);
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
  for (uint32_t i = 0; argv && i < argc; ++i) {
    if (argv[i] && *argv[i]) line += joinedEntry(argv[i]);
    line += ' ';
  }
  return line;
}

}  // namespace ORNEL
