/*
 * Checks the attribute record that setAttributes fills from a word array, which encodedBytes makes
 * out of JSON text. The root object's first member gives the identifier, and its third member
 * gives an array of plug-in objects whose first three members give version, name and description.
 * All of these are matched by position, not by key. Each test starts with init and ends with
 * freeGlobal, so every test gets a new record. Inputs of any other shape leave the record as it
 * was, and lookups outside the record answer null.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "hostutil/corekit_hostutil.h"
#include "support/hostutil_results.h"

namespace {

using corekit_test::encodedBytes;

void load(const std::string& json) {
  const std::string words = encodedBytes(json);
  // Empty words mean nothing could be encoded, as after freeGlobal, so the load stops here instead
  // of passing an empty array.
  ASSERT_FALSE(words.empty()) << json;
  setAttributes(static_cast<int>(words.size()), words.data());
}

const char* const kTwoPlugins = R"({"id":"app-7","build":{"n":3},"plugins":[)"
                                R"({"version":"1.0","name":"alpha","desc":"first"},)"
                                R"({"ver":"2.1","nm":"beta","d":"second","extra":0}]})";

class AttributesTest : public testing::Test {
 protected:
  void SetUp() override { init("attributes", 0); }
  void TearDown() override { freeGlobal(); }
};

TEST_F(AttributesTest, EmptyBeforeTheFirstLoad) {
  EXPECT_EQ(getID(), nullptr);
  EXPECT_EQ(getPluginsNumber(), 0);
  EXPECT_EQ(getPluginName(0), nullptr);
}

TEST_F(AttributesTest, TwoPluginsThenOne) {
  load(kTwoPlugins);
  EXPECT_STREQ(getID(), "app-7");
  ASSERT_EQ(getPluginsNumber(), 2);
  // Members count by position: version, name, description.
  EXPECT_STREQ(getPluginVersion(0), "1.0");
  EXPECT_STREQ(getPluginName(0), "alpha");
  EXPECT_STREQ(getPluginDesc(0), "first");
  EXPECT_STREQ(getPluginVersion(1), "2.1");
  EXPECT_STREQ(getPluginName(1), "beta");
  EXPECT_STREQ(getPluginDesc(1), "second");

  // The keys differ from the first load (p instead of plugins), yet the text loads the same way
  // because members count by position; the plug-in count drops to 1.
  load(R"({"id":"app-8","x":null,"p":[{"v":"3","n":"gamma","d":"third"}]})");
  EXPECT_STREQ(getID(), "app-8");
  ASSERT_EQ(getPluginsNumber(), 1);
  EXPECT_STREQ(getPluginName(0), "gamma");
  EXPECT_EQ(getPluginName(1), nullptr);

  load(R"({"id":"app-9","x":0,"p":[]})");
  EXPECT_EQ(getPluginsNumber(), 0);
  EXPECT_EQ(getPluginVersion(0), nullptr);
}

TEST_F(AttributesTest, AbsentMembersKeepTheirFields) {
  load(kTwoPlugins);
  // With fewer than three members the plug-ins stay as they were, and an empty object keeps even
  // the identifier.
  load(R"({"id":"renamed"})");
  EXPECT_STREQ(getID(), "renamed");
  EXPECT_EQ(getPluginsNumber(), 2);
  load(R"({"id":"again","second":true})");
  EXPECT_STREQ(getID(), "again");
  EXPECT_EQ(getPluginsNumber(), 2);
  load("{}");
  EXPECT_STREQ(getID(), "again");
}

TEST_F(AttributesTest, ObjectAndArrayValuesGiveEmptyTexts) {
  load(R"({"id":{"a":1},"x":0,"p":[{"v":[1,2],"n":"N","d":{}}]})");
  EXPECT_STREQ(getID(), "");
  ASSERT_EQ(getPluginsNumber(), 1);
  EXPECT_STREQ(getPluginVersion(0), "");
  EXPECT_STREQ(getPluginName(0), "N");
  EXPECT_STREQ(getPluginDesc(0), "");
}

TEST_F(AttributesTest, TheByteLengthMustHoldEveryAnnouncedWord) {
  const std::string words = encodedBytes(R"({"id":"exact"})");
  // Eight bytes short of the encoded size, the length cannot hold every word, so nothing loads.
  setAttributes(static_cast<int>(words.size()) - 8, words.data());
  EXPECT_EQ(getID(), nullptr);
  setAttributes(static_cast<int>(words.size()), words.data());
  EXPECT_STREQ(getID(), "exact");
}

TEST_F(AttributesTest, OtherShapesChangeNothing) {
  load(kTwoPlugins);
  const char* const shapes[] = {
      "",                                                           // no words to decode
      "   ",                                                        // no token
      R"({"id":)",                                                  // does not parse
      R"(["id",0,[]])",                                             // root not an object
      R"("id")",                                                    // root a string
      R"({"id":"new","x":0,"p":"not an array"})",                   // third not an array
      R"({"id":"new","x":0,"p":{"a":{"v":"1","n":"2","d":"3"}}})",  // an object, not an array
      R"({"id":"new","x":0,"p":[1,2]})",                            // elements not objects
      R"({"id":"new","x":0,"p":[{"v":"1","n":"2","d":"3"},{"v":"1","n":"2"}]})",  // short element
  };
  // Each shape, from empty text to an element with only two members, must leave the first load's
  // values in place.
  for (const char* json : shapes) {
    const std::string words = encodedBytes(json);
    setAttributes(static_cast<int>(words.size()), words.data());
    EXPECT_STREQ(getID(), "app-7") << json;
    EXPECT_EQ(getPluginsNumber(), 2) << json;
    EXPECT_STREQ(getPluginName(1), "beta") << json;
  }
}

TEST_F(AttributesTest, IndexesOutOfRangeAnswerNull) {
  load(kTwoPlugins);
  // Negative values, one past the last plug-in, and both int extremes all fall outside the two
  // plug-ins.
  for (int i : {-1, 2, INT_MAX, INT_MIN}) {
    EXPECT_EQ(getPluginVersion(i), nullptr) << i;
    EXPECT_EQ(getPluginName(i), nullptr) << i;
    EXPECT_EQ(getPluginDesc(i), nullptr) << i;
  }
}

TEST_F(AttributesTest, TheRecordLivesUntilInitOrFreeGlobal) {
  load(kTwoPlugins);
  initKeys(61, 53);
  EXPECT_STREQ(getID(), "app-7") << "initKeys keeps the record";
  init(nullptr, 0);
  EXPECT_EQ(getID(), nullptr) << "init makes a new record";
  load(kTwoPlugins);
  freeGlobal();
  EXPECT_EQ(getID(), nullptr);
  EXPECT_EQ(getPluginsNumber(), 0);
  EXPECT_EQ(getPluginDesc(0), nullptr);
  // After freeGlobal, encodedBytes has no key pair to encode with and gives nothing, and
  // setAttributes on 64 arbitrary bytes changes nothing.
  const std::string words = encodedBytes(kTwoPlugins);
  EXPECT_TRUE(words.empty()) << "no key pair without the record";
  setAttributes(64, "0123456789012345678901234567890123456789012345678901234567890123");
  EXPECT_EQ(getID(), nullptr);
}

}  // namespace
