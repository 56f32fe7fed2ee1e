#include "framework/json_markup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/file_stream_reader.h"
#include "framework/json_markup_attribute.h"
#include "framework/json_markup_node.h"
#include "framework/mem_stream_reader.h"
#include "framework/memory.h"
#include "framework/object_template.h"
#include "framework/platform/heap.h"
#include "support/capturing_logger.h"
#include "support/objects.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace {

constexpr uint32_t kInt = Variable::kInt32;
constexpr uint32_t kUInt = Variable::kUInt32;
constexpr uint32_t kDouble = Variable::kDouble;
constexpr uint32_t kNone = 0xFFFFFFFF;

uint64_t bitsOf(double value) {
  return Variable::fromDouble(value).value;
}

std::string text(const AString& s) {
  return s.toString();
}

// A reader that claims a size of its choosing and hands out only the bytes it
// really has: stands in for a file whose size query failed or that shrank.
class ClaimingReader : public TObject<IStreamReader> {
 public:
  ClaimingReader(uint32_t claimedSize, std::string bytes)
      : mClaimed(claimedSize), mBytes(std::move(bytes)) {}

  uint8_t* getBuffer() override { return nullptr; }
  uint32_t getOffset() override { return mOffset; }
  uint32_t seek(long, SeekFlag) override { return mOffset; }
  uint32_t getSize() override { return mClaimed; }
  uint32_t getRemainBytes() override { return mClaimed - mOffset; }
  bool reachEnd() override { return mOffset >= mClaimed; }
  uint32_t peekBuffer(void*, uint32_t) override { return 0; }
  uint32_t peekBuffer(void*, uint32_t, uint32_t) override { return 0; }
  uint32_t readBuffer(void* dst, uint32_t n) override {
    ++reads;
    uint32_t count = std::min<uint32_t>(n, mBytes.size() - mOffset);
    std::memcpy(dst, mBytes.data() + mOffset, count);
    mOffset += count;
    return count;
  }
  uint32_t readString(std::string&) override { return 0; }

  int reads = 0;

 private:
  uint32_t mClaimed;
  std::string mBytes;
  uint32_t mOffset = 0;
};

class JsonMarkupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    JSONMarkup::init();
    mBaseline = Memory::getInstance().getCurAllocSize();
  }
  // Every test ends with all its documents and views gone, so every block
  // cJSON took from the tracker must have gone back.
  void TearDown() override { EXPECT_EQ(Memory::getInstance().getCurAllocSize(), mBaseline); }

  static bool parseInto(JSONMarkup* document, std::string bytes) {
    MemStreamReader reader(reinterpret_cast<uint8_t*>(bytes.data()),
                           static_cast<uint32_t>(bytes.size()), false);
    return document->parse(&reader);
  }

  // A document over text that must parse.
  static RefPtr<JSONMarkup> load(const std::string& json) {
    PassRefPtr<JSONMarkup> document(new JSONMarkup);
    if (!parseInto(document.get(), json)) ADD_FAILURE() << "does not parse: " << json;
    return document;
  }

  // The member "v" of {"v": json}.
  struct Member {
    RefPtr<JSONMarkup> document;
    RefPtr<IMarkupAttribute> attribute;
  };
  static Member member(const std::string& json) {
    Member m;
    m.document = load("{\"v\":" + json + "}");
    m.attribute = m.document->getRoot()->getAttributeByName("v");
    if (!m.attribute) ADD_FAILURE() << "no attribute in " << json;
    return m;
  }

  uint32_t mBaseline = 0;
};

// --- Documents and parsing -------------------------------------------------

TEST_F(JsonMarkupTest, NewDocumentIsAnEmptyObject) {
  RefPtr<JSONMarkup> document = corekit_test::adopt(new JSONMarkup);
  RefPtr<IMarkupNode> root = document->getRoot();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->getName(), "");
  EXPECT_EQ(root->getText(), "");
  EXPECT_EQ(text(document->toText()), "{}");

  // Two calls give two views of the same top item.
  RefPtr<IMarkupNode> again = document->getRoot();
  EXPECT_NE(root.get(), again.get());
  root->addAttributeAsNumber("n", Variable::fromInt32(1));
  EXPECT_EQ(text(again->toText()), "{\"n\":1}");
}

struct ParseCase {
  std::string input;
  bool parses;
  std::string printed;  // when it parses
};

TEST_F(JsonMarkupTest, ParseAcceptsExactlyOneValue) {
  const std::vector<ParseCase> cases = {
      {"{\"a\":1}", true, "{\"a\":1}"},
      {" \t{ \"a\" : [ 1 , 2 ] }\r\n", true, "{\"a\":[1,2]}"},
      {"[1,2]", true, "[1,2]"},
      {"\"s\"", true, "\"s\""},
      {"12", true, "12"},
      {"{", false, ""},
      {"{} x", false, ""},
      {"{}{}", false, ""},
      {"12 13", false, ""},
      {std::string("{}\0{\"hidden\":1}", 15), false, ""},
      {"nul", false, ""},
      {"{\"a\":1,}", false, ""},
      {"\"unterminated", false, ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    RefPtr<JSONMarkup> document = load("{\"old\":true}");
    EXPECT_EQ(parseInto(document.get(), c.input), c.parses);
    // A failed parse leaves the document empty, never with the old content.
    EXPECT_EQ(text(document->toText()), c.parses ? c.printed : "{}");
  }
}

TEST_F(JsonMarkupTest, ParseRefusesReadersWithoutTextAndKeepsTheDocument) {
  RefPtr<JSONMarkup> document = load("{\"old\":true}");
  EXPECT_FALSE(document->parse(nullptr));

  uint8_t none = 0;
  MemStreamReader empty(&none, 0, false);
  {
    corekit_test::ScopedCapture capture;
    EXPECT_FALSE(document->parse(&empty));
    EXPECT_TRUE(capture.logger().contains("[Error] Parse JSON failed: the text is empty"));
  }

  // A size query that failed must not become a 0-byte allocation written 4 GiB
  // past its end.
  ClaimingReader failedSize(0xFFFFFFFF, "{}");
  failedSize.addRef();  // on the stack: never let the count reach 0
  EXPECT_FALSE(document->parse(&failedSize));
  EXPECT_EQ(failedSize.reads, 0);

  // A short read must not parse the bytes that were never filled.
  ClaimingReader shortRead(12, "{\"a\":1}");
  shortRead.addRef();
  EXPECT_FALSE(document->parse(&shortRead));

  EXPECT_EQ(text(document->toText()), "{\"old\":true}");
}

TEST_F(JsonMarkupTest, ParsesAFileReader) {
  corekit_test::TempDir dir;
  corekit_test::writeFile(dir.file("doc.json"), "{\"name\":\"x\",\"list\":[1,2]}\n");
  PassRefPtr<FileStreamReader> reader(new FileStreamReader);
  ASSERT_TRUE(reader->init(dir.file("doc.json")));
  RefPtr<JSONMarkup> document = corekit_test::adopt(new JSONMarkup);
  ASSERT_TRUE(document->parse(reader.get()));
  EXPECT_EQ(text(document->getRoot()->getAttributeAsString("name")), "x");
}

// --- Navigation ------------------------------------------------------------

TEST_F(JsonMarkupTest, ChildrenAreObjectsAndAttributesAreEverythingElse) {
  RefPtr<JSONMarkup> document = load("{\"a\":1,\"b\":{\"c\":\"x\"},\"d\":[1,{\"e\":2}],\"f\":{}}");
  RefPtr<IMarkupNode> top = document->getRoot();

  RefPtr<IMarkupNode> b = top->getChild();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->getName(), "b");
  EXPECT_EQ(b->getText(), "");
  EXPECT_EQ(text(b->getAttributeAsString("c")), "x");
  EXPECT_FALSE(b->getPrev());

  RefPtr<IMarkupNode> f = b->getNext();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->getName(), "f");
  EXPECT_FALSE(f->getNext());
  RefPtr<IMarkupNode> beforeF = f->getPrev();
  ASSERT_TRUE(beforeF);
  EXPECT_EQ(beforeF->getName(), "b");

  EXPECT_EQ(top->getChildByIndex(0)->getName(), "b");
  EXPECT_EQ(top->getChildByIndex(1)->getName(), "f");
  EXPECT_FALSE(top->getChildByIndex(2));

  RefPtr<IMarkupNode> d = top->getChildByName("d");
  ASSERT_TRUE(d);
  EXPECT_EQ(text(d->toText()), "[1,{\"e\":2}]");
  RefPtr<IMarkupNode> inArray = d->getChild();
  ASSERT_TRUE(inArray);
  EXPECT_EQ(inArray->getName(), "");
  EXPECT_EQ(inArray->getAttributeAsNumber("e").value, 2u);
  EXPECT_FALSE(top->getChildByName("a"));
  EXPECT_FALSE(top->getChildByName("B"));

  EXPECT_TRUE(top->hasAnyAttribute());
  EXPECT_FALSE(f->hasAnyAttribute());
  EXPECT_EQ(top->getAttributeNumber(), 2u);
  EXPECT_EQ(top->getAttributeByIndex(0)->getName(), "a");
  RefPtr<IMarkupAttribute> attributeD = top->getAttributeByIndex(1);
  ASSERT_TRUE(attributeD);
  EXPECT_EQ(attributeD->getName(), "d");
  EXPECT_EQ(attributeD->getType(), MarkupAttributeType::Array);
  EXPECT_EQ(attributeD->getNumber(), 2u);
  EXPECT_FALSE(top->getAttributeByIndex(2));
  EXPECT_FALSE(top->getAttributeByName("b"));

  std::vector<std::string> visited;
  top->traverseAttribute(
      [](IMarkupAttribute* attribute, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(attribute->getName());
      },
      &visited);
  EXPECT_EQ(visited, (std::vector<std::string>{"a", "d"}));
}

TEST_F(JsonMarkupTest, PrevNeverWrapsFromTheFirstMemberToTheLast) {
  // cJSON links the first member back to the last one.
  RefPtr<JSONMarkup> document = load("{\"x\":{},\"n\":1,\"y\":{}}");
  RefPtr<IMarkupNode> x = document->getRoot()->getChild();
  ASSERT_TRUE(x);
  EXPECT_FALSE(x->getPrev());
  RefPtr<IMarkupNode> y = x->getNext();
  ASSERT_TRUE(y);
  EXPECT_EQ(y->getPrev()->getName(), "x");

  RefPtr<JSONMarkup> lone = load("{\"only\":{}}");
  RefPtr<IMarkupNode> only = lone->getRoot()->getChild();
  EXPECT_FALSE(only->getPrev());
  EXPECT_FALSE(only->getNext());
  EXPECT_FALSE(lone->getRoot()->getPrev());
  EXPECT_FALSE(lone->getRoot()->getNext());
}

TEST_F(JsonMarkupTest, MissingAttributesGiveTheirEmptyResults) {
  RefPtr<JSONMarkup> document = load("{\"a\":1}");
  RefPtr<IMarkupNode> top = document->getRoot();
  Variable number = top->getAttributeAsNumber("none");
  EXPECT_EQ(number.value, 0u);
  EXPECT_EQ(number.type, kInt);
  AString missing = top->getAttributeAsString("none");
  EXPECT_EQ(missing.data, nullptr);
  EXPECT_EQ(missing.size, 0u);
  // Look-ups are case-sensitive.
  EXPECT_FALSE(top->getAttributeByName("A"));
}

// --- Values ----------------------------------------------------------------

struct NumberCase {
  std::string json;
  uint64_t value;
  uint32_t type;
};

TEST_F(JsonMarkupTest, NumbersReadBackAsIntegersOnlyWhenExact) {
  const std::vector<NumberCase> cases = {
      {"2", 2, kInt},
      {"2.5", bitsOf(2.5), kDouble},
      {"5e9", bitsOf(5e9), kDouble},
      {"-5", 4294967291u, kInt},
      {"2147483647", 2147483647u, kInt},
      {"2147483648", bitsOf(2147483648.0), kDouble},
      {"-2147483648", 0x80000000u, kInt},
      {"\"12.5\"", bitsOf(12.5), kDouble},
      {"\"abc\"", bitsOf(0.0), kDouble},
      {"true", 1, kInt},
      {"false", 0, kInt},
      {"null", 0, 0},
      {"[1]", 0, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.json);
    Member m = member(c.json);
    Variable read = m.attribute->getValueAsNumber(kMarkupSelf);
    EXPECT_EQ(read.value, c.value);
    EXPECT_EQ(read.type, c.type);
  }
}

TEST_F(JsonMarkupTest, StringsAndBooleansReadBack) {
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"1.5", "1.5"},     {"3", "3"},   {"0.1", "0.1"}, {"-5", "-5"}, {"5e9", "5000000000"},
      {"\"abc\"", "abc"}, {"\"\"", ""}, {"true", ""},   {"null", ""}, {"[1]", ""},
  };
  for (const auto& [json, expected] : strings) {
    SCOPED_TRACE(json);
    EXPECT_EQ(text(member(json).attribute->getValueAsString(kMarkupSelf)), expected);
  }

  const std::vector<std::pair<std::string, bool>> booleans = {
      {"true", true}, {"false", false}, {"\"TRUE\"", true}, {"\"1\"", true}, {"\"yes\"", false},
      {"0.5", false}, {"2", true},      {"0", false},       {"null", false}, {"[true]", false},
  };
  for (const auto& [json, expected] : booleans) {
    SCOPED_TRACE(json);
    EXPECT_EQ(member(json).attribute->getValueAsBoolean(kMarkupSelf), expected);
  }
}

struct AddCase {
  Variable value;
  std::string printed;  // empty: nothing is added
};

TEST_F(JsonMarkupTest, AddAttributeAsNumberWritesEachCode) {
  const std::vector<AddCase> cases = {
      {{5, kUInt}, "5"},
      {{4294967295u, kUInt}, "4294967295"},
      {{4294967291u, kInt}, "-5"},
      {Variable::fromDouble(0.25), "0.25"},
      {{1, 0x2}, "true"},
      {{0, 0x2}, "false"},
      {{7, 0}, ""},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.printed);
    RefPtr<JSONMarkup> document = corekit_test::adopt(new JSONMarkup);
    PassRefPtr<IMarkupAttribute> added = document->getRoot()->addAttributeAsNumber("n", c.value);
    EXPECT_EQ(static_cast<bool>(added), !c.printed.empty());
    EXPECT_EQ(text(document->toText()), c.printed.empty() ? "{}" : "{\"n\":" + c.printed + "}");
  }
}

TEST_F(JsonMarkupTest, NumbersReadAndWrittenBackKeepTheirValue) {
  for (const char* json :
       {"0", "-5", "2147483647", "-2147483648", "4294967295", "2.5", "0.1", "1e300", "-7.25e-10"}) {
    SCOPED_TRACE(json);
    Member m = member(json);
    Variable read = m.attribute->getValueAsNumber(kMarkupSelf);
    RefPtr<JSONMarkup> copy = corekit_test::adopt(new JSONMarkup);
    ASSERT_TRUE(copy->getRoot()->addAttributeAsNumber("v", read));
    Variable again = copy->getRoot()->getAttributeAsNumber("v");
    EXPECT_EQ(again.value, read.value);
    EXPECT_EQ(again.type, read.type);
  }
}

TEST_F(JsonMarkupTest, SetValueAsNumberChangesBothViews) {
  Member m = member("1");
  EXPECT_TRUE(m.attribute->setValueAsNumber({7, kInt}, kMarkupSelf));
  EXPECT_EQ(text(m.document->toText()), "{\"v\":7}");
  EXPECT_EQ(m.attribute->getValueAsNumber(kMarkupSelf).value, 7u);

  EXPECT_TRUE(m.attribute->setValueAsNumber({4294967291u, kInt}, kMarkupSelf));
  EXPECT_EQ(text(m.document->toText()), "{\"v\":-5}");

  EXPECT_TRUE(m.attribute->setValueAsNumber(Variable::fromDouble(2.5), kMarkupSelf));
  EXPECT_EQ(text(m.document->toText()), "{\"v\":2.5}");

  // An unsigned value keeps its value, as addAttributeAsNumber writes it.
  EXPECT_TRUE(m.attribute->setValueAsNumber({3000000000u, kUInt}, kMarkupSelf));
  EXPECT_EQ(text(m.document->toText()), "{\"v\":3000000000}");
  Variable read = m.attribute->getValueAsNumber(kMarkupSelf);
  EXPECT_EQ(read.type, kDouble);
  EXPECT_EQ(read.asDouble(), 3000000000.0);

  Member s = member("\"1\"");
  EXPECT_FALSE(s.attribute->setValueAsNumber({7, kInt}, kMarkupSelf));
  EXPECT_EQ(text(s.document->toText()), "{\"v\":\"1\"}");
}

TEST_F(JsonMarkupTest, SetValueAsBooleanAndStringChangeOnlyTheirKind) {
  Member flag = member("true");
  EXPECT_TRUE(flag.attribute->setValueAsBoolean(false, kMarkupSelf));
  EXPECT_EQ(text(flag.document->toText()), "{\"v\":false}");
  EXPECT_FALSE(flag.attribute->getValueAsBoolean(kMarkupSelf));
  EXPECT_TRUE(flag.attribute->setValueAsBoolean(true, kMarkupSelf));
  EXPECT_EQ(text(flag.document->toText()), "{\"v\":true}");

  Member number = member("1");
  EXPECT_FALSE(number.attribute->setValueAsBoolean(false, kMarkupSelf));
  EXPECT_EQ(text(number.document->toText()), "{\"v\":1}");
  EXPECT_FALSE(number.attribute->setValueAsString("x", kMarkupSelf));
  EXPECT_EQ(text(number.document->toText()), "{\"v\":1}");

  Member word = member("\"abc\"");
  EXPECT_TRUE(word.attribute->setValueAsString("a much longer text", kMarkupSelf));
  EXPECT_EQ(text(word.attribute->getValueAsString(kMarkupSelf)), "a much longer text");
  EXPECT_TRUE(word.attribute->setValueAsString("z", kMarkupSelf));
  EXPECT_EQ(text(word.document->toText()), "{\"v\":\"z\"}");
}

// Refuses every block of more than 1,000 bytes, header included.
void* smallBlocksOnly(uint32_t size) {
  return size > 1000 ? nullptr : Platform::heapAlloc(size);
}

TEST_F(JsonMarkupTest, SetValueAsStringAnswersTrueForAStringEvenWithoutMemory) {
  corekit_test::ScopedCapture capture;
  Member word = member("\"abc\"");
  Memory::getInstance().init(smallBlocksOnly, nullptr, nullptr);
  const bool answer = word.attribute->setValueAsString(std::string(2000, 'x'), kMarkupSelf);
  Memory::getInstance().init(nullptr, nullptr, nullptr);
  EXPECT_TRUE(answer);
  EXPECT_EQ(text(word.attribute->getValueAsString(kMarkupSelf)), "abc");
  EXPECT_EQ(capture.logger().linesOf("Error"),
            (std::vector<std::string>{"Set JSON string failed: no memory for 2001 bytes"}));
}

TEST_F(JsonMarkupTest, ArrayElementsAreSelectedByIndex) {
  Member m = member("[10,20,30]");
  EXPECT_EQ(m.attribute->getType(), MarkupAttributeType::Array);
  EXPECT_EQ(m.attribute->getNumber(), 3u);
  EXPECT_EQ(m.attribute->getValueAsNumber(1).value, 20u);
  Variable past = m.attribute->getValueAsNumber(3);
  EXPECT_EQ(past.value, 0u);
  EXPECT_EQ(past.type, 0u);
  EXPECT_FALSE(m.attribute->getValueAsObject(3));
  RefPtr<IMarkupNode> first = m.attribute->getValueAsObject(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->getText(), "");
  EXPECT_EQ(text(first->toText()), "10");

  EXPECT_TRUE(m.attribute->setValueAsNumber({25, kInt}, 1));
  EXPECT_EQ(text(m.document->toText()), "{\"v\":[10,25,30]}");

  // Members of an object are selected the same way.
  RefPtr<JSONMarkup> document = corekit_test::adopt(new JSONMarkup);
  RefPtr<IMarkupAttribute> object = document->getRoot()->addAttributeAsObject("o");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->getType(), MarkupAttributeType::Object);
  RefPtr<IMarkupNode> inside = object->getValueAsObject(kMarkupSelf);
  inside->addAttributeAsString("x", "a");
  inside->addAttributeAsString("y", "b");
  EXPECT_EQ(object->getNumber(), 0u);
  EXPECT_EQ(text(object->getValueAsString(1)), "b");
}

TEST_F(JsonMarkupTest, PushAppendsOnlyToArrays) {
  Member m = member("[1,2]");
  EXPECT_EQ(m.attribute->pushValueAsObject(""), 2u);
  EXPECT_EQ(text(m.attribute->getValueAsObject(2)->toText()), "{}");
  EXPECT_EQ(m.attribute->pushValueAsArray(""), 3u);
  EXPECT_EQ(text(m.document->toText()), "{\"v\":[1,2,{},[]]}");

  // Under anything else nothing is added, matching the failure result.
  RefPtr<JSONMarkup> document = load("{\"n\":1,\"s\":\"x\"}");
  RefPtr<IMarkupNode> top = document->getRoot();
  std::vector<RefPtr<IMarkupAttribute>> others = {
      top->getAttributeByName("n"), top->getAttributeByName("s"), top->addAttributeAsObject("o")};
  const std::string before = text(document->toText());
  for (const RefPtr<IMarkupAttribute>& other : others) {
    SCOPED_TRACE(other->getName());
    EXPECT_EQ(other->pushValueAsObject("k"), kNone);
    EXPECT_EQ(other->pushValueAsArray("k"), kNone);
  }
  EXPECT_EQ(text(document->toText()), before);
}

TEST_F(JsonMarkupTest, UnsupportedSettersAndPushesChangeNothing) {
  Member m = member("[1,{\"a\":true}]");
  const std::string before = text(m.document->toText());
  EXPECT_FALSE(m.attribute->setValueAsObject("x", 0));
  EXPECT_FALSE(m.attribute->setValueAsArray("x", kMarkupSelf));
  EXPECT_EQ(m.attribute->pushValueAsBoolean(true), kNone);
  EXPECT_EQ(m.attribute->pushValueAsNumber({1, kInt}), kNone);
  EXPECT_EQ(m.attribute->pushValueAsString("s"), kNone);
  EXPECT_EQ(text(m.document->toText()), before);
}

// --- Adding and removing ---------------------------------------------------

TEST_F(JsonMarkupTest, DuplicateNamesAndRemoval) {
  RefPtr<JSONMarkup> document = corekit_test::adopt(new JSONMarkup);
  RefPtr<IMarkupNode> top = document->getRoot();
  ASSERT_TRUE(top->addAttributeAsString("name", "first"));
  ASSERT_TRUE(top->addAttributeAsString("name", "second"));
  EXPECT_EQ(text(top->toText()), "{\"name\":\"first\",\"name\":\"second\"}");
  EXPECT_EQ(text(top->getAttributeAsString("name")), "first");

  // Removal by name ignores the letter case and takes the first match.
  EXPECT_TRUE(top->removeChild("NAME"));
  EXPECT_EQ(text(top->toText()), "{\"name\":\"second\"}");
  EXPECT_TRUE(top->removeChild("missing"));
  EXPECT_FALSE(top->removeAttribute("missing"));
  EXPECT_TRUE(top->removeAttribute("name"));
  EXPECT_EQ(text(top->toText()), "{}");

  ASSERT_TRUE(top->insertChild("child"));
  ASSERT_TRUE(top->addAttributeAsObject("object"));
  ASSERT_TRUE(top->addAttributeAsArray("array"));
  ASSERT_TRUE(top->addAttributeAsBoolean("flag", true));
  EXPECT_EQ(text(top->toText()), "{\"child\":{},\"object\":{},\"array\":[],\"flag\":true}");
  // An object added as an attribute is a child like any other.
  EXPECT_EQ(top->getChildByIndex(1)->getName(), "object");
  EXPECT_TRUE(top->removeAttribute("child"));
  EXPECT_TRUE(top->removeChild("flag"));
  EXPECT_EQ(text(top->toText()), "{\"object\":{},\"array\":[]}");
}

TEST_F(JsonMarkupTest, InsertChildFromTextTakesExactlyOneValue) {
  RefPtr<JSONMarkup> document = corekit_test::adopt(new JSONMarkup);
  RefPtr<IMarkupNode> top = document->getRoot();
  RefPtr<IMarkupNode> list = top->insertChild("list", "[1,2]");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->getName(), "list");
  EXPECT_EQ(text(list->toText()), "[1,2]");

  EXPECT_FALSE(top->insertChild("bad", "not json"));
  EXPECT_FALSE(top->insertChild("bad", "[1] [2]"));
  EXPECT_FALSE(top->insertChild("bad", ""));
  EXPECT_EQ(text(document->toText()), "{\"list\":[1,2]}");
}

TEST_F(JsonMarkupTest, PrintedTextHasNoWhitespaceOutsideStrings) {
  RefPtr<JSONMarkup> document = load(
      "{\n  \"a b\" : \" x \",\n  \"c\" : [ 1 , 2.5 , { \"d\" : null } ],\n"
      "  \"e\" : { }\t}\n");
  EXPECT_EQ(text(document->toText()), "{\"a b\":\" x \",\"c\":[1,2.5,{\"d\":null}],\"e\":{}}");
}

TEST_F(JsonMarkupTest, BuiltDocumentSurvivesARoundTripThroughText) {
  RefPtr<JSONMarkup> built = corekit_test::adopt(new JSONMarkup);
  RefPtr<IMarkupNode> top = built->getRoot();
  top->addAttributeAsString("text", "quote \" slash \\ tab \t line\n \xC3\xA9");
  top->addAttributeAsNumber("unsigned", {4000000000u, kUInt});
  top->addAttributeAsNumber("signed", {4294967291u, kInt});
  top->addAttributeAsNumber("double", Variable::fromDouble(0.1));
  top->addAttributeAsBoolean("flag", false);
  RefPtr<IMarkupNode> items = top->insertChild("items");
  RefPtr<IMarkupAttribute> list = items->addAttributeAsArray("list");
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(list->pushValueAsObject(""), i);
    RefPtr<IMarkupNode> entry = list->getValueAsObject(i);
    entry->addAttributeAsNumber("index", {i, kUInt});
    entry->addAttributeAsString("name", "item" + std::to_string(i));
  }

  const std::string printed = text(built->toText());
  RefPtr<JSONMarkup> parsed = load(printed);
  EXPECT_EQ(text(parsed->toText()), printed);

  RefPtr<IMarkupNode> back = parsed->getRoot();
  EXPECT_EQ(text(back->getAttributeAsString("text")), "quote \" slash \\ tab \t line\n \xC3\xA9");
  EXPECT_EQ(back->getAttributeAsNumber("unsigned").asDouble(), 4000000000.0);
  EXPECT_EQ(back->getAttributeAsNumber("signed").value, 4294967291u);
  EXPECT_EQ(back->getAttributeAsNumber("double").asDouble(), 0.1);
  EXPECT_FALSE(back->getAttributeByName("flag")->getValueAsBoolean(kMarkupSelf));
  RefPtr<IMarkupNode> walked = back->getChild()->getChildByName("list")->getChild();
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked->getAttributeAsNumber("index").value, i);
    EXPECT_EQ(text(walked->getAttributeAsString("name")), "item" + std::to_string(i));
    walked = walked->getNext();
  }
  EXPECT_FALSE(walked);
}

// --- Lifetime of views -----------------------------------------------------

TEST_F(JsonMarkupTest, ViewsKeepTheirDocumentAlive) {
  RefPtr<IMarkupNode> root;
  RefPtr<IMarkupAttribute> attribute;
  {
    RefPtr<JSONMarkup> document = load("{\"a\":{\"b\":[1,2]}}");
    root = document->getRoot();
    attribute = root->getChild()->getAttributeByName("b");
  }
  EXPECT_EQ(attribute->getValueAsNumber(1).value, 2u);
  ASSERT_TRUE(root->addAttributeAsString("c", "d"));
  EXPECT_EQ(text(root->toText()), "{\"a\":{\"b\":[1,2]},\"c\":\"d\"}");
}

TEST_F(JsonMarkupTest, RemovedItemsClearTheirViews) {
  RefPtr<JSONMarkup> document = load("{\"a\":1,\"b\":{\"c\":{\"d\":\"x\"},\"e\":[1]},\"f\":2}");
  RefPtr<IMarkupNode> top = document->getRoot();
  RefPtr<IMarkupAttribute> a = top->getAttributeByName("a");
  RefPtr<IMarkupNode> b = top->getChildByName("b");
  RefPtr<IMarkupNode> c = b->getChild();
  RefPtr<IMarkupAttribute> e = b->getAttributeByName("e");
  RefPtr<IMarkupAttribute> f = top->getAttributeByName("f");

  ASSERT_TRUE(top->removeAttribute("a"));
  EXPECT_EQ(a->getName(), "a");
  EXPECT_EQ(a->getType(), MarkupAttributeType::None);
  EXPECT_EQ(a->getValueAsNumber(kMarkupSelf).type, 0u);
  EXPECT_FALSE(a->setValueAsNumber({5, kInt}, kMarkupSelf));

  // Removing b clears the views of b and of everything below it, no others.
  ASSERT_TRUE(top->removeChild("b"));
  EXPECT_FALSE(b->getChild());
  EXPECT_FALSE(b->insertChild("x"));
  EXPECT_FALSE(b->addAttributeAsString("x", "y"));
  EXPECT_FALSE(b->clone());
  EXPECT_EQ(text(b->toText()), "");
  EXPECT_FALSE(c->getAttributeByName("d"));
  EXPECT_EQ(e->getNumber(), 0u);
  EXPECT_EQ(e->pushValueAsObject(""), kNone);
  EXPECT_EQ(f->getValueAsNumber(kMarkupSelf).value, 2u);
  EXPECT_EQ(text(document->toText()), "{\"f\":2}");
}

TEST_F(JsonMarkupTest, ParsingAgainClearsTheViewsOfTheOldTree) {
  RefPtr<JSONMarkup> document = load("{\"a\":{\"b\":1}}");
  RefPtr<IMarkupNode> a = document->getRoot()->getChild();
  RefPtr<IMarkupAttribute> b = a->getAttributeByName("b");
  ASSERT_TRUE(parseInto(document.get(), "{\"z\":0}"));
  EXPECT_FALSE(a->getAttributeByName("b"));
  EXPECT_EQ(b->getType(), MarkupAttributeType::None);
  EXPECT_EQ(text(document->toText()), "{\"z\":0}");
}

TEST_F(JsonMarkupTest, CloneIsASeparateTreeFreedWithItsViews) {
  RefPtr<IMarkupNode> copy;
  {
    RefPtr<JSONMarkup> document = load("{\"a\":{\"b\":[1,{\"c\":true}]}}");
    RefPtr<IMarkupNode> a = document->getRoot()->getChild();
    copy = a->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getName(), "");
    copy->addAttributeAsNumber("new", {1, kInt});
    EXPECT_EQ(text(document->toText()), "{\"a\":{\"b\":[1,{\"c\":true}]}}");
  }
  EXPECT_EQ(text(copy->toText()), "{\"b\":[1,{\"c\":true}],\"new\":1}");
  // The tracker check at the end of the test sees the copy freed.
}

TEST_F(JsonMarkupTest, TraverseSurvivesRemovalFromTheCallback) {
  RefPtr<JSONMarkup> document = load("{\"a\":1,\"o\":{},\"b\":2,\"c\":3,\"d\":4}");
  RefPtr<IMarkupNode> top = document->getRoot();

  struct Walk {
    IMarkupNode* node;
    std::vector<std::string> seen;
    std::string removeNext;  // removed while the attribute before it is visited
  };
  auto visit = [](IMarkupAttribute* attribute, void* context) {
    Walk* walk = static_cast<Walk*>(context);
    walk->seen.push_back(attribute->getName());
    if (attribute->getName() == "b" && !walk->removeNext.empty()) {
      walk->node->removeAttribute(walk->removeNext);
    }
    walk->node->removeAttribute(attribute->getName());
  };

  // Removing each visited attribute still visits every one.
  Walk all{top.get(), {}, ""};
  top->traverseAttribute(visit, &all);
  EXPECT_EQ(all.seen, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(text(document->toText()), "{\"o\":{}}");

  // Removing the one after the visited one as well skips it.
  RefPtr<JSONMarkup> second = load("{\"a\":1,\"b\":2,\"c\":3,\"d\":4}");
  RefPtr<IMarkupNode> secondTop = second->getRoot();
  Walk skipping{secondTop.get(), {}, "c"};
  secondTop->traverseAttribute(visit, &skipping);
  EXPECT_EQ(skipping.seen, (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(text(second->toText()), "{}");
}

TEST_F(JsonMarkupTest, DocumentsOnSeparateThreadsParseAtTheSameTime) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 100; ++i) {
        PassRefPtr<JSONMarkup> document(new JSONMarkup);
        // Every other text is broken, so error positions are written too.
        const std::string json = (i % 2 == 0) ? "{\"t\":" + std::to_string(t) + "}" : "{\"t\":";
        if (parseInto(document.get(), json) != (i % 2 == 0)) ++failures;
        if (i % 2 == 0 && document->getRoot()->getAttributeAsNumber("t").value != uint64_t(t)) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// --- Memory ----------------------------------------------------------------

TEST_F(JsonMarkupTest, CJsonAllocatesThroughTheTracker) {
  JSONMarkup::init();  // a second installation changes nothing
  Memory& tracker = Memory::getInstance();
  {
    RefPtr<JSONMarkup> document = corekit_test::adopt(new JSONMarkup);
    RefPtr<IMarkupNode> top = document->getRoot();
    EXPECT_GT(tracker.getCurAllocSize(), mBaseline);
    for (int i = 0; i < 50; ++i) {
      RefPtr<IMarkupNode> child = top->insertChild("child" + std::to_string(i));
      child->addAttributeAsString("text", std::string(100, 'x'));
      child->addAttributeAsNumber("n", {static_cast<uint32_t>(i), kUInt});
    }
    const uint32_t built = tracker.getCurAllocSize();
    EXPECT_GT(built, mBaseline + 50 * 100);
    // Printed text goes back to the tracker once it has been copied.
    EXPECT_FALSE(text(document->toText()).empty());
    EXPECT_EQ(tracker.getCurAllocSize(), built);
    RefPtr<IMarkupNode> copy = top->clone();
    EXPECT_GT(tracker.getCurAllocSize(), built);
    top->removeChild("child0");
    top->insertChild("list", "[1,2,3]");
    parseInto(document.get(), "{\"broken\":");
  }
  EXPECT_EQ(tracker.getCurAllocSize(), mBaseline);

  // A request that does not fit the tracker's 32-bit count is refused, not
  // cut down to a small block.
  EXPECT_EQ(JSONMarkup::trackedAllocate(size_t{1} << 33), nullptr);
  void* small = JSONMarkup::trackedAllocate(16);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(tracker.getCurAllocSize(), mBaseline + 16);
  JSONMarkup::trackedRelease(small);
}

}  // namespace
}  // namespace ORNEL
