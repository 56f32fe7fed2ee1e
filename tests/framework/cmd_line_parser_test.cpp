#include "framework/cmd_line_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/ref_ptr.h"

namespace ORNEL {
namespace {

using Args = std::map<std::string, std::string>;
using Options = std::set<std::string>;

struct Case {
  const char* line;
  Args args;
  Options options;
};

void expectParsed(ICmdLineParser* parser, const Args& args, const Options& options) {
  EXPECT_EQ(parser->getArgs(), args);
  for (const auto& [name, value] : args) {
    EXPECT_TRUE(parser->hasArg(name)) << name;
    EXPECT_EQ(parser->getArgAsString(name), value) << name;
  }
  for (const std::string& option : options) EXPECT_TRUE(parser->hasOption(option)) << option;
}

// Every option the parser can have made from line is the text after one of
// its slashes, up to a blank or tab: checking those finds any option beyond
// the expected ones.
void expectOnlyOptions(ICmdLineParser* parser, const std::string& line, const Options& options) {
  for (size_t slash = line.find('/'); slash != std::string::npos;
       slash = line.find('/', slash + 1)) {
    const size_t end = line.find_first_of(" \t", slash + 1);
    const std::string candidate = line.substr(slash + 1, end - slash - 1);
    EXPECT_EQ(parser->hasOption(candidate), options.count(candidate) != 0) << candidate;
  }
}

TEST(CmdLineParserTest, CommandLines) {
  const std::vector<Case> cases = {
      {"app -file 'my doc.txt' /force --level=3 -x",
       {{"file", "my doc.txt"}, {"level", "3"}, {"x", ""}},
       {"force"}},
      {"app -file \"my doc.txt\" /force --level=3 -x",
       {{"file", "my doc.txt"}, {"level", "3"}, {"x", ""}},
       {"force"}},
      {"-a  1", {{"a", ""}}, {}},  // a second blank ends the argument
      {"-a=b=c", {{"a", "b=c"}}, {}},
      {"-date 2024-01-05", {{"date", "2024"}, {"01-05", ""}}, {}},
      {"-a 1 -a 2", {{"a", "2"}}, {}},
      {"x -", {{"", ""}}, {}},
      {"x --", {{"", ""}}, {}},
      {"- x", {{"", "x"}}, {}},
      {"-s 'x y'z", {{"s", "x yz"}}, {}},
      {"-s \"it's\" -t 'say \"hi\"'", {{"s", "it's"}, {"t", "say \"hi\""}}, {}},
      {"-s 'unclosed -x", {{"s", "unclosed -x"}}, {}},
      {"/opt=1 /a-b", {}, {"opt=1", "a-b"}},
      {"/force /force", {}, {"force"}},
      {"-n -5", {{"n", ""}, {"5", ""}}, {}},
      {"---x", {{"-x", ""}}, {}},
      {"-q\"x y", {{"q\"x", "y"}}, {}},  // quotes count only inside a value
      {"word-inside\t\tpath/opt", {{"inside", ""}}, {"opt"}},
      {"\t-a\t1\t", {{"a", "1"}}, {}},
      {"", {}, {}},
      {"/", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CmdLineParser parser;
    EXPECT_TRUE(parser.init(c.line));
    expectParsed(&parser, c.args, c.options);
    // Nothing else is an option.
    for (const char* probe : {"force", "opt=1", "a-b", "opt", "app", "x"}) {
      EXPECT_EQ(parser.hasOption(probe), c.options.count(probe) != 0) << probe;
    }
  }
}

TEST(CmdLineParserTest, NamesAreCaseSensitiveAndMissingOnesAreEmpty) {
  CmdLineParser parser;
  parser.init("-Name 1 /Opt");
  EXPECT_TRUE(parser.hasArg("Name"));
  EXPECT_FALSE(parser.hasArg("name"));
  EXPECT_FALSE(parser.hasOption("opt"));
  EXPECT_FALSE(parser.hasArg("missing"));
  EXPECT_EQ(parser.getArgAsString("missing"), "");
  EXPECT_EQ(parser.getArgAsString("name"), "");
}

TEST(CmdLineParserTest, InitStartsAfresh) {
  CmdLineParser parser;
  parser.init("-a 1 /b");
  parser.init("-c 2");
  EXPECT_EQ(parser.getArgs(), (Args{{"c", "2"}}));
  EXPECT_FALSE(parser.hasOption("b"));
}

// The argument-list form keeps each entry whole.
TEST(CmdLineParserTest, ArgumentLists) {
  struct ListCase {
    std::vector<const char*> argv;
    Args args;
    Options options;
  };
  const std::vector<ListCase> cases = {
      {{"prog", "-file", "my doc.txt"}, {{"file", "my doc.txt"}}, {}},
      {{"prog", "-file", "my\tdoc.txt", "-x"}, {{"file", "my\tdoc.txt"}, {"x", ""}}, {}},
      {{"prog", "-file=my doc.txt", "/force"}, {{"file", "my doc.txt"}}, {"force"}},
      {{"prog", "--file my doc.txt"}, {{"file", "my doc.txt"}}, {}},
      {{"prog", "-s", "it's", "-t", "a \"b\" 'c'"}, {{"s", "it's"}, {"t", "a \"b\" 'c'"}}, {}},
      {{"prog", "-s", "'", "-x"}, {{"s", "'"}, {"x", ""}}, {}},
      {{"prog", "-a", "1", "-b", "-c=2"}, {{"a", "1"}, {"b", ""}, {"c", "2"}}, {}},
      {{"prog", "my file", "-a"}, {{"a", ""}}, {}},  // a plain word stays ignored
      {{"prog", "-e", ""}, {{"e", ""}}, {}},
      {{"prog", "-n=-5", "-d", "2024-01-05", "--range 1-2"},
       {{"n", "-5"}, {"d", "2024-01-05"}, {"range", "1-2"}},
       {}},
      {{"prog", nullptr, "-a", "1"}, {{"a", "1"}}, {}},
      {{}, {}, {}},
      // Values that begin with a slash are values, whatever they hold.
      {{"prog", "-out", "/tmp/my-dir/out.bin", "/force"},
       {{"out", "/tmp/my-dir/out.bin"}},
       {"force"}},
      {{"prog", "-in", "/tmp/it's.txt", "-x", "1"}, {{"in", "/tmp/it's.txt"}, {"x", "1"}}, {}},
      {{"prog", "-in=/tmp/\"a b\"/c", "/v"}, {{"in", "/tmp/\"a b\"/c"}}, {"v"}},
      // The program name gives nothing, whatever it holds.
      {{"./my-app", "-a", "1"}, {{"a", "1"}}, {}},
      {{"/usr/bin/x", "/opt"}, {}, {"opt"}},
      {{"-bash", "-l"}, {{"l", ""}}, {}},
      {{"it's -a /b"}, {}, {}},
      // Stray words and options give nothing beyond themselves.
      {{"prog", "-a=1", "my-file", "dir/x"}, {{"a", "1"}}, {}},
      {{"prog", "/opt -x 'y"}, {}, {"opt"}},
      {{"prog", "/a=-1", "/b'c"}, {}, {"a=-1", "b'c"}},
      {{"prog", "-a", "-", "x"}, {{"a", ""}, {"", "x"}}, {}},
      // A value that begins with a dash is an argument; after "=" it is a value.
      {{"prog", "-n", "-5", "-m=-5", "/a b"}, {{"n", ""}, {"5", ""}, {"m", "-5"}}, {"a"}},
      {{"prog", "-e", "", "-f", "\t", "-g", "caf\xC3\xA9"},
       {{"e", ""}, {"f", "\t"}, {"g", "caf\xC3\xA9"}},
       {}},
  };
  for (const ListCase& c : cases) {
    const std::string joined =
        CmdLineParser::joinArguments(static_cast<uint32_t>(c.argv.size()), c.argv.data());
    SCOPED_TRACE(joined);
    RefPtr<ICmdLineParser> parser =
        getFactory()->createCmdLineParser(static_cast<uint32_t>(c.argv.size()), c.argv.data());
    ASSERT_TRUE(parser);
    EXPECT_EQ(parser->getRefCount(), 1u);
    expectParsed(parser.get(), c.args, c.options);
    expectOnlyOptions(parser.get(), joined, c.options);
  }
}

// What an argument list means, as a program reads it: argv[0] is the program
// name; an entry that begins with a dash is an argument, one more dash
// dropped, named up to its first blank, tab or "=", with the rest as its
// value; without that separator the next entry is its value unless it begins
// with a dash; another entry that begins with a slash is an option, up to its
// first blank or tab; anything else means nothing.
struct Meaning {
  Args args;
  Options options;
};

Meaning meaningOf(const std::vector<std::string>& argv) {
  Meaning meaning;
  const std::string* valueOf = nullptr;  // the argument whose value is next
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& entry = argv[i];
    if (valueOf && entry.rfind('-', 0) != 0) {
      meaning.args[*valueOf] = entry;
      valueOf = nullptr;
    } else if (entry.rfind('-', 0) == 0) {
      const std::string rest = entry.substr(entry.rfind("--", 0) == 0 ? 2 : 1);
      const size_t separator = rest.find_first_of(" \t=");
      const std::string name = rest.substr(0, separator);
      meaning.args[name] = separator == std::string::npos ? "" : rest.substr(separator + 1);
      valueOf = separator == std::string::npos ? &meaning.args.find(name)->first : nullptr;
    } else {
      valueOf = nullptr;
      if (entry.rfind('/', 0) != 0) continue;
      const std::string option = entry.substr(1, entry.find_first_of(" \t") - 1);
      if (!option.empty()) meaning.options.insert(option);
    }
  }
  return meaning;
}

// Pieces of argument names: no blank, tab or "=", which end a name.
const std::vector<std::string> kNamePieces = {"a", "Zz", "9", "-",        "/",
                                              "'", "\"", ".", "\xC3\xA9", "\xFF"};
// Pieces of values: anything but a NUL, so those of names and more.
std::vector<std::string> valuePieces() {
  std::vector<std::string> pieces = kNamePieces;
  for (const char* more : {"=", " ", "\t", "--", "\\", "\x01", "\xE2\x82\xAC", "it's", "\"x y\"",
                           "/tmp/my-dir/out.bin"}) {
    pieces.push_back(more);
  }
  return pieces;
}
const std::vector<std::string> kValuePieces = valuePieces();

// Argument lists as a program gets them, from a seeded generator: a program
// path, then names with values in the next entry, "-name=value" entries,
// options and stray words, made of the characters that are hard to carry
// through one line.
class ArgumentListMaker {
 public:
  explicit ArgumentListMaker(uint32_t seed) : mRandom(seed) {}

  std::vector<std::string> next() {
    std::vector<std::string> argv = {oneOf({"prog", "./my-app", "/usr/bin/x", "-bash",
                                            "C:\\Program Files\\it's.exe", text(kValuePieces)})};
    for (size_t entries = below(6); entries > 0; --entries) {
      const std::string dashes = below(2) ? "--" : "-";
      switch (below(4)) {
        case 0:  // -name, mostly followed by a value
          argv.push_back(dashes + text(kNamePieces));
          if (below(5) != 0) argv.push_back(text(kValuePieces));
          break;
        case 1:  // -name=value, -name value
          argv.push_back(dashes + text(kNamePieces) + oneOf({"=", " ", "\t"}) + text(kValuePieces));
          break;
        case 2:  // an option, now and then with a blank in it
          argv.push_back("/" + text(below(4) ? kNamePieces : kValuePieces));
          break;
        default:  // a stray word
          argv.push_back(text(kValuePieces));
          break;
      }
    }
    return argv;
  }

 private:
  size_t below(size_t bound) {
    return std::uniform_int_distribution<size_t>(0, bound - 1)(mRandom);
  }

  std::string oneOf(const std::vector<std::string>& choices) {
    return choices[below(choices.size())];
  }

  // From none to five pieces.
  std::string text(const std::vector<std::string>& pieces) {
    std::string out;
    for (size_t count = below(6); count > 0; --count) out += oneOf(pieces);
    return out;
  }

  std::mt19937 mRandom;
};

TEST(CmdLineParserTest, EveryArgumentListParsesIntoWhatItMeans) {
  ArgumentListMaker maker(20240105);
  for (int list = 0; list < 4000; ++list) {
    const std::vector<std::string> argv = maker.next();
    std::vector<const char*> pointers;
    for (const std::string& entry : argv) pointers.push_back(entry.c_str());
    const uint32_t argc = static_cast<uint32_t>(pointers.size());
    const std::string joined = CmdLineParser::joinArguments(argc, pointers.data());
    SCOPED_TRACE("list " + std::to_string(list) + ": " + joined);

    const Meaning meaning = meaningOf(argv);
    CmdLineParser parser;
    parser.init(joined);
    EXPECT_EQ(parser.getArgs(), meaning.args);
    expectParsed(&parser, meaning.args, meaning.options);
    expectOnlyOptions(&parser, joined, meaning.options);
    if (testing::Test::HasFailure()) break;
  }
}

TEST(CmdLineParserTest, PlainEntriesAreJoinedAsTheyAre) {
  const char* const argv[] = {"a", "b"};
  EXPECT_EQ(CmdLineParser::joinArguments(2, argv), "a b ");
  EXPECT_EQ(CmdLineParser::joinArguments(0, argv), "");
  EXPECT_EQ(CmdLineParser::joinArguments(2, nullptr), "");
}

}  // namespace
}  // namespace ORNEL
