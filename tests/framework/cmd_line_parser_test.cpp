#include "framework/cmd_line_parser.h"

#include <gtest/gtest.h>

#include <map>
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
