// The attribute record: an identifier and a plug-in list, loaded from the
// word array of a JSON text and kept in the key record. Members are read by
// position: the root object's first member is the identifier, its third an
// array of objects whose first three members are version, name and
// description. A load either takes all it finds or, for another shape,
// changes nothing. Decrypted text is overwritten before it is freed.
#include <memory>

#include "hostutil/corekit_hostutil.h"
#include "hostutil/host_memory.h"
#include "hostutil/key_record.h"
#include "hostutil/word_cipher.h"

namespace {

struct TreeDeleter {
  void operator()(JSONToken* nodes) const { freeJSONToken(nodes, 0); }
};
using Tree = std::unique_ptr<JSONToken, TreeDeleter>;

// The tree of the JSON text that the word array holds (an empty text makes
// none); the decoded text itself is overwritten and freed before this
// returns.
Tree decodeTree(int byteLength, const void* words) {
  const hostutil::HostBuffer text = hostutil::decodeWords(words, byteLength);
  if (!text) return nullptr;
  return Tree(parseJSONString(text.data(), nullptr));
}

bool isType(const JSONToken* node, int type) {
  return node && node->token->type == type;
}

// The value node of the member at position (from 0) of an object, or null
// when the object has no such member or the member has no value.
const JSONToken* memberValue(const JSONToken* object, int position) {
  const JSONToken* key = object->child;
  for (int i = 0; key && i < position; ++i) key = key->next;
  return key ? key->child : nullptr;
}

// A plug-in entry needs an object with three members that have values.
bool isPluginElement(const JSONToken* element) {
  return isType(element, JSON_OBJECT) && memberValue(element, 0) && memberValue(element, 1) &&
         memberValue(element, 2);
}

// The plug-in list of an array of plug-in objects; false for another shape
// or when an allocation fails.
bool readPlugins(const JSONToken* array, PluginInfo** list, int32_t* count) {
  if (!isType(array, JSON_ARRAY)) return false;
  int32_t elements = 0;
  for (const JSONToken* e = array->child; e; e = e->next, ++elements)
    if (!isPluginElement(e)) return false;
  PluginInfo* plugins = nullptr;
  if (elements > 0) {
    plugins = reinterpret_cast<PluginInfo*>(
        hostutil::allocateZeroed(static_cast<int64_t>(elements) * sizeof(PluginInfo)));
    if (!plugins) return false;
  }
  PluginInfo* entry = plugins;
  for (const JSONToken* e = array->child; e; e = e->next, ++entry) {
    // Objects and arrays have no text of their own and give the empty text.
    entry->version = allocString(memberValue(e, 0)->value);
    entry->name = allocString(memberValue(e, 1)->value);
    entry->desc = allocString(memberValue(e, 2)->value);
    if (!entry->version || !entry->name || !entry->desc) {
      hostutil::freePlugins(plugins, elements);
      return false;
    }
  }
  *list = plugins;
  *count = elements;
  return true;
}

const PluginInfo* pluginAt(int i) {
  if (!__global__ || i < 0 || i >= __global__->pluginCount) return nullptr;
  return &__global__->plugins[i];
}

}  // namespace

extern "C" {

void setAttributes(int byteLength, const void* words) {
  if (!__global__) return;
  const Tree tree = decodeTree(byteLength, words);
  if (!tree || !isType(tree.get(), JSON_OBJECT)) return;
  const JSONToken* idValue = memberValue(tree.get(), 0);
  const JSONToken* pluginsValue = memberValue(tree.get(), 2);

  char* id = idValue ? allocString(idValue->value) : nullptr;
  if (idValue && !id) return;
  PluginInfo* plugins = nullptr;
  int32_t pluginCount = 0;
  if (pluginsValue && !readPlugins(pluginsValue, &plugins, &pluginCount)) {
    hostutil::freeSecretText(id);
    return;
  }

  // A member that is absent leaves its field as it was.
  if (idValue) {
    hostutil::freeSecretText(__global__->id);
    __global__->id = id;
  }
  if (pluginsValue) {
    hostutil::freePlugins(__global__->plugins, __global__->pluginCount);
    __global__->plugins = plugins;
    __global__->pluginCount = pluginCount;
  }
}

const char* getID() {
  return __global__ ? __global__->id : nullptr;
}

int getPluginsNumber() {
  return __global__ ? __global__->pluginCount : 0;
}

const char* getPluginVersion(int i) {
  const PluginInfo* plugin = pluginAt(i);
  return plugin ? plugin->version : nullptr;
}

const char* getPluginName(int i) {
  const PluginInfo* plugin = pluginAt(i);
  return plugin ? plugin->name : nullptr;
}

const char* getPluginDesc(int i) {
  const PluginInfo* plugin = pluginAt(i);
  return plugin ? plugin->desc : nullptr;
}

}  // extern "C"
