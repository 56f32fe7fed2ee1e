/*
 * Checks how parseJSONString lays a JSON text out as a flat array of JSONToken nodes in text
 * order, each linked to its parent, first child and next sibling, and how findJSONToken walks
 * those links while printing each visit. Tree owns one parse result for the length of a test and
 * frees it with the count the parse reported. loggedFind returns what a search printed and stores
 * the node it found through its last argument.
 */
#include <gtest/gtest.h>

#include <string>

#include "hostutil/corekit_hostutil.h"
#include "support/captured_stdout.h"

namespace {

struct Tree {
  // count is declared before nodes, so its default of -1 is set first and the parse then
  // overwrites it; a failed parse leaves it at -1.
  explicit Tree(const char* json) : nodes(parseJSONString(json, &count)) {}
  // Copies are deleted so that no two Trees free the same array.
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() { freeJSONToken(nodes, count); }

  int count = -1;
  JSONToken* nodes;
};

std::string value(const JSONToken* node) {
  // A missing node or value becomes "(none)", so a comparison never builds a std::string from a
  // null pointer.
  return node && node->value ? node->value : "(none)";
}

std::string loggedFind(JSONToken* node, const char* text, JSONToken** found) {
  return corekit_test::capturedStdout([&] { *found = findJSONToken(node, text); });
}

TEST(JsonTokenTest, TreeOfAnObject) {
  const Tree tree(R"({"a":"x","b":1,"c":[1,2]})");
  ASSERT_NE(tree.nodes, nullptr);
  // There are nine nodes: the object, the keys a, b and c, their values "x", 1 and the array, and
  // the array's elements 1 and 2.
  ASSERT_EQ(tree.count, 9);
  const JSONToken* n = tree.nodes;

  EXPECT_EQ(n[0].token->type, JSON_OBJECT);
  EXPECT_EQ(n[0].value, nullptr);
  EXPECT_EQ(n[0].parent, nullptr);
  EXPECT_EQ(n[0].token->size, 3);
  // Keys are the object's children in text order, each with its value as
  // its one child.
  EXPECT_EQ(n[0].child, &n[1]);
  EXPECT_EQ(value(&n[1]), "a");
  // Siblings link key to key and skip the value nodes between them, here 1 to 3 to 5.
  EXPECT_EQ(n[1].next, &n[3]);
  EXPECT_EQ(n[3].next, &n[5]);
  EXPECT_EQ(n[5].next, nullptr);
  EXPECT_EQ(n[1].child, &n[2]);
  EXPECT_EQ(value(n[1].child), "x");
  EXPECT_EQ(n[2].parent, &n[1]);
  EXPECT_EQ(n[1].parent, &n[0]);
  EXPECT_EQ(value(n[3].child), "1");
  EXPECT_EQ(n[3].child->token->type, JSON_PRIMITIVE);
  // The array's elements are its children.
  EXPECT_EQ(n[5].child, &n[6]);
  EXPECT_EQ(n[6].token->type, JSON_ARRAY);
  EXPECT_EQ(n[6].value, nullptr);
  EXPECT_EQ(n[6].child, &n[7]);
  EXPECT_EQ(n[7].next, &n[8]);
  EXPECT_EQ(value(&n[8]), "2");
  EXPECT_EQ(n[8].parent, &n[6]);
  // The token's own parent is an index into the array, here 6 for the array node.
  EXPECT_EQ(n[8].token->parent, 6);
}

TEST(JsonTokenTest, ValuesKeepTheirRawText) {
  const Tree tree(R"({"k":"a\"b\\n","n":-1.5e3,"t":true,"z":null})");
  ASSERT_NE(tree.nodes, nullptr);
  EXPECT_EQ(value(&tree.nodes[2]), R"(a\"b\\n)");
  EXPECT_EQ(value(&tree.nodes[4]), "-1.5e3");
  EXPECT_EQ(value(&tree.nodes[6]), "true");
  EXPECT_EQ(value(&tree.nodes[8]), "null");
  const Tree primitive("42");
  ASSERT_EQ(primitive.count, 1);
  EXPECT_EQ(value(primitive.nodes), "42");
}

TEST(JsonTokenTest, FindSearchesSiblingsBeforeChildrenAndLogsEveryVisit) {
  Tree tree(R"({"a":"x","b":1,"c":[1,2]})");
  ASSERT_NE(tree.nodes, nullptr);
  JSONToken* found = nullptr;
  // Each visit prints the node's value, when it has one, and then the searched text; next is
  // followed before child, so root, a and b are visited before b matches.
  EXPECT_EQ(loggedFind(tree.nodes, "b", &found), "b\na\nb\nb\nb\n");
  EXPECT_EQ(found, &tree.nodes[3]);

  // Root, keys a b c, the array, its elements, then b's value and a's.
  EXPECT_EQ(loggedFind(tree.nodes, "zz", &found),
            "zz\na\nzz\nb\nzz\nc\nzz\nzz\n1\nzz\n2\nzz\n1\nzz\nx\nzz\n");
  EXPECT_EQ(found, nullptr);

  // "1" is met first as an element of c, then as b's value.
  loggedFind(tree.nodes, "1", &found);
  EXPECT_EQ(found, &tree.nodes[7]);
  // A null node or a null text prints nothing and finds nothing.
  EXPECT_EQ(loggedFind(nullptr, "a", &found), "");
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(loggedFind(tree.nodes, nullptr, &found), "");
  EXPECT_EQ(found, nullptr);
}

TEST(JsonTokenTest, AtMost1024Tokens) {
  std::string json = "[";
  // 1023 zeros plus the array token make exactly 1024 tokens, and one more element is refused.
  for (int i = 0; i < 1023; ++i) json += i ? ",0" : "0";
  const Tree full((json + "]").c_str());
  EXPECT_EQ(full.count, 1024);
  EXPECT_NE(full.nodes, nullptr);
  const Tree over((json + ",0]").c_str());
  EXPECT_EQ(over.nodes, nullptr);
}

TEST(JsonTokenTest, CountIsOptionalAndNullIsFreed) {
  JSONToken* nodes = parseJSONString(R"(["a"])", nullptr);
  ASSERT_NE(nodes, nullptr);
  EXPECT_EQ(value(nodes[0].child), "a");
  // The count is 2: the array and its string.
  freeJSONToken(nodes, 2);
  freeJSONToken(nullptr, 0);
}

}  // namespace
