// The JSON token tree: jsmn's tokens (with parent links) of a text, each
// with a node that links it to its parent, first child and next sibling.
//
// A tree is one block from _malloc, freed whole by freeJSONToken:
//
//   [0, 16)        TreeHeader: the node count
//   nodes          count JSONToken, the array handed out
//   tokens         count JSONTokenInfo, one per node, in token order
//
// Node values are texts of their own, overwritten before they are freed: a
// tree may hold decrypted text.
#define JSMN_STATIC
#define JSMN_PARENT_LINKS
#include <jsmn.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hostutil/corekit_hostutil.h"
#include "hostutil/host_memory.h"

static_assert(JSON_OBJECT == int{JSMN_OBJECT} && JSON_ARRAY == int{JSMN_ARRAY} &&
                  JSON_STRING == int{JSMN_STRING} && JSON_PRIMITIVE == int{JSMN_PRIMITIVE},
              "the header's token types are jsmn's");

namespace {

constexpr unsigned kMaxTokens = 1024;

struct TreeHeader {
  int64_t count;
  int64_t reserved;  // keeps the nodes 16 bytes into the block
};

TreeHeader* headerOf(JSONToken* nodes) {
  return reinterpret_cast<TreeHeader*>(reinterpret_cast<char*>(nodes) - sizeof(TreeHeader));
}

// The tokens of json, or 0 tokens for a text jsmn refuses or that has none.
// Token positions are ints, so longer texts are refused too.
int tokenize(const char* json, jsmntok_t* tokens) {
  const size_t length = std::strlen(json);
  if (length > INT32_MAX) return 0;
  jsmn_parser parser;
  jsmn_init(&parser);
  const int found = jsmn_parse(&parser, json, length, tokens, kMaxTokens);
  return found > 0 ? found : 0;
}

// Copies the tokens into a new tree block and gives every string and
// primitive node its text; null when an allocation fails.
JSONToken* newTree(const char* json, const jsmntok_t* tokens, int count) {
  const size_t size = sizeof(TreeHeader) + count * (sizeof(JSONToken) + sizeof(JSONTokenInfo));
  char* block = hostutil::allocateZeroed(static_cast<int64_t>(size));
  if (!block) return nullptr;
  reinterpret_cast<TreeHeader*>(block)->count = count;
  auto* nodes = reinterpret_cast<JSONToken*>(block + sizeof(TreeHeader));
  auto* infos = reinterpret_cast<JSONTokenInfo*>(nodes + count);
  for (int i = 0; i < count; ++i) {
    const jsmntok_t& token = tokens[i];
    infos[i] = JSONTokenInfo{token.type, token.start, token.end, token.size, token.parent};
    nodes[i].token = &infos[i];
    if (token.type != JSMN_STRING && token.type != JSMN_PRIMITIVE) continue;
    nodes[i].value = hostutil::newText(json + token.start, token.end - token.start);
    if (!nodes[i].value) {
      freeJSONToken(nodes, count);
      return nullptr;
    }
  }
  return nodes;
}

// Links every node below its parent; walking backwards and putting each node
// first among its siblings leaves the children in token order.
void linkTree(JSONToken* nodes, int count) {
  for (int i = count - 1; i >= 0; --i) {
    const int parent = nodes[i].token->parent;
    if (parent < 0 || parent >= i) continue;
    nodes[i].parent = &nodes[parent];
    nodes[i].next = nodes[parent].child;
    nodes[parent].child = &nodes[i];
  }
}

}  // namespace

extern "C" {

JSONToken* parseJSONString(const char* json, int* count) {
  if (!json) return nullptr;
  const hostutil::HostBuffer scratch = hostutil::HostBuffer::zeroed(
      kMaxTokens * sizeof(jsmntok_t), hostutil::HostBuffer::Contents::Plain);
  if (!scratch) return nullptr;
  auto* tokens = reinterpret_cast<jsmntok_t*>(scratch.data());
  const int found = tokenize(json, tokens);
  if (found == 0) return nullptr;
  JSONToken* nodes = newTree(json, tokens, found);
  if (!nodes) return nullptr;
  linkTree(nodes, found);
  if (count) *count = found;
  return nodes;
}

JSONToken* findJSONToken(JSONToken* node, const char* text) {
  if (!node || !text) return nullptr;
  if (node->value) consoleLog(node->value);
  consoleLog(text);
  if (node->value && std::strcmp(node->value, text) == 0) return node;
  if (JSONToken* found = findJSONToken(node->next, text)) return found;
  return findJSONToken(node->child, text);
}

void freeJSONToken(JSONToken* nodes, int count) {
  if (!nodes) return;
  TreeHeader* header = headerOf(nodes);
  for (int64_t i = 0; i < header->count; ++i) hostutil::freeSecretText(nodes[i].value);
  _free(header);
}

}  // extern "C"
