#include "framework/json_markup_node.h"

#include <cstring>
#include <vector>

#include "cJSON.h"  // the library's own copy
#include "framework/json_markup_attribute.h"
#include "framework/platform/string_helpers.h"

namespace ORNEL {
namespace {

constexpr Variable kMissingNumber = {0, Variable::kInt32};

bool isObject(const cJSON* item) {
  return cJSON_IsObject(item) != 0;
}
bool isAttribute(const cJSON* item) {
  return !isObject(item);
}

// The first item from `from` onwards (following the list forwards) that
// satisfies keep; null at the end of the list.
template <class Keep>
cJSON* findForward(cJSON* from, Keep keep) {
  for (cJSON* item = from; item != nullptr; item = item->next) {
    if (keep(item)) return item;
  }
  return nullptr;
}

template <class Keep>
cJSON* findNth(cJSON* from, uint32_t index, Keep keep) {
  for (cJSON* item = findForward(from, keep); item != nullptr;
       item = findForward(item->next, keep)) {
    if (index-- == 0) return item;
  }
  return nullptr;
}

// cJSON links the first member's backward pointer to the last member of the
// list, so that link must never be followed when walking backwards. An item
// outside any list has no backward pointer at all.
bool isFirstOfList(const cJSON* item) {
  return item->prev == nullptr || item->prev->next == nullptr;
}

std::string copyText(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

// cJSON's text of item without whitespace, or a copy of AString::cNull.
AString printItem(const cJSON* item) {
  if (item == nullptr) return AString(AString::cNull);
  char* printed = cJSON_PrintUnformatted(item);
  if (printed == nullptr) return AString(AString::cNull);
  AString text{std::string(printed)};
  cJSON_free(printed);
  return text;
}

// Byte-for-byte equality of an item's member name; an item without one
// (an array element, the top item) never matches.
bool hasName(const cJSON* item, const std::string& name) {
  return item->string != nullptr && Platform::compareString(item->string, name.c_str(), false) == 0;
}

}  // namespace

JSONMarkupNode::JSONMarkupNode(JSONMarkup* document, cJSON* item)
    : mDocument(document),
      mItem(item),
      mName(copyText(item->string)),
      mText(copyText(item->valuestring)) {
  mDocument->track(&mItem);
}

JSONMarkupNode::~JSONMarkupNode() {
  mDocument->untrack(&mItem);
}

std::string JSONMarkupNode::getName() const {
  return mName;
}

std::string JSONMarkupNode::getText() const {
  return mText;
}

PassRefPtr<IMarkupNode> JSONMarkupNode::getChild() const {
  if (mItem == nullptr) return nullptr;
  return makeNode(findForward(mItem->child, isObject));
}

PassRefPtr<IMarkupNode> JSONMarkupNode::getPrev() const {
  if (mItem == nullptr) return nullptr;
  for (cJSON* item = mItem; !isFirstOfList(item);) {
    item = item->prev;
    if (isObject(item)) return makeNode(item);
  }
  return nullptr;
}

PassRefPtr<IMarkupNode> JSONMarkupNode::getNext() const {
  if (mItem == nullptr) return nullptr;
  return makeNode(findForward(mItem->next, isObject));
}

PassRefPtr<IMarkupNode> JSONMarkupNode::getChildByName(const std::string& name) const {
  if (mItem == nullptr) return nullptr;
  return makeNode(findForward(mItem->child, [&name](const cJSON* item) {
    return (cJSON_IsObject(item) || cJSON_IsArray(item)) && hasName(item, name);
  }));
}

PassRefPtr<IMarkupNode> JSONMarkupNode::getChildByIndex(uint32_t index) const {
  if (mItem == nullptr) return nullptr;
  return makeNode(findNth(mItem->child, index, isObject));
}

bool JSONMarkupNode::hasAnyAttribute() const {
  return mItem != nullptr && findForward(mItem->child, isAttribute) != nullptr;
}

uint32_t JSONMarkupNode::getAttributeNumber() const {
  if (mItem == nullptr) return 0;
  uint32_t count = 0;
  for (const cJSON* item = mItem->child; item != nullptr; item = item->next) {
    if (isAttribute(item)) ++count;
  }
  return count;
}

void JSONMarkupNode::traverseAttribute(MarkupAttributeCallback fn, void* context) {
  if (fn == nullptr || mItem == nullptr) return;
  // The callback may remove attributes, the visited one included, through
  // other views. The attributes are therefore taken down first, each in a
  // view of its own; removal clears such a view, and a cleared one is skipped.
  std::vector<PassRefPtr<JSONMarkupAttribute>> pending;
  for (cJSON* item = findForward(mItem->child, isAttribute); item != nullptr;
       item = findForward(item->next, isAttribute)) {
    pending.emplace_back(new JSONMarkupAttribute(mDocument.get(), item));
  }
  for (PassRefPtr<JSONMarkupAttribute>& attribute : pending) {
    if (attribute->getValueJSON(kMarkupSelf) != nullptr) fn(attribute.get(), context);
    attribute = nullptr;
  }
}

PassRefPtr<IMarkupAttribute> JSONMarkupNode::getAttributeByName(const std::string& name) const {
  if (mItem == nullptr) return nullptr;
  return makeAttribute(findForward(mItem->child, [&name](const cJSON* item) {
    return isAttribute(item) && hasName(item, name);
  }));
}

PassRefPtr<IMarkupAttribute> JSONMarkupNode::getAttributeByIndex(uint32_t index) const {
  if (mItem == nullptr) return nullptr;
  return makeAttribute(findNth(mItem->child, index, isAttribute));
}

Variable JSONMarkupNode::getAttributeAsNumber(const std::string& name) const {
  PassRefPtr<IMarkupAttribute> attribute = getAttributeByName(name);
  return attribute ? attribute->getValueAsNumber(kMarkupSelf) : kMissingNumber;
}

AString JSONMarkupNode::getAttributeAsString(const std::string& name) const {
  PassRefPtr<IMarkupAttribute> attribute = getAttributeByName(name);
  return attribute ? attribute->getValueAsString(kMarkupSelf) : AString(AString::cNull);
}

PassRefPtr<IMarkupNode> JSONMarkupNode::insertChild(const std::string& name) {
  if (mItem == nullptr) return nullptr;
  return makeNode(cJSON_AddObjectToObject(mItem, name.c_str()));
}

PassRefPtr<IMarkupNode> JSONMarkupNode::insertChild(const std::string& name,
                                                    const std::string& json) {
  if (mItem == nullptr) return nullptr;
  cJSON* parsed = JSONMarkup::parseStrict(json.c_str(), json.size());
  if (parsed == nullptr) return nullptr;
  if (!cJSON_AddItemToObject(mItem, name.c_str(), parsed)) {
    cJSON_Delete(parsed);
    return nullptr;
  }
  return makeNode(parsed);
}

bool JSONMarkupNode::removeChild(const std::string& name) {
  // Asking to remove a member that is not there leaves the wanted state, so
  // it counts as done.
  deleteMember(name);
  return true;
}

PassRefPtr<IMarkupAttribute> JSONMarkupNode::addAttributeAsBoolean(const std::string& name,
                                                                   bool value) {
  if (mItem == nullptr) return nullptr;
  return makeAttribute(cJSON_AddBoolToObject(mItem, name.c_str(), value));
}

PassRefPtr<IMarkupAttribute> JSONMarkupNode::addAttributeAsNumber(const std::string& name,
                                                                  Variable value) {
  if (mItem == nullptr) return nullptr;
  double number = 0;
  if (JSONMarkupAttribute::toJSONNumber(value, &number)) {
    return makeAttribute(cJSON_AddNumberToObject(mItem, name.c_str(), number));
  }
  if (value.isBoolean()) {
    return makeAttribute(cJSON_AddBoolToObject(mItem, name.c_str(), value.asBoolean()));
  }
  return nullptr;
}

PassRefPtr<IMarkupAttribute> JSONMarkupNode::addAttributeAsString(const std::string& name,
                                                                  const std::string& value) {
  if (mItem == nullptr) return nullptr;
  return makeAttribute(cJSON_AddStringToObject(mItem, name.c_str(), value.c_str()));
}

PassRefPtr<IMarkupAttribute> JSONMarkupNode::addAttributeAsObject(const std::string& name) {
  if (mItem == nullptr) return nullptr;
  return makeAttribute(cJSON_AddObjectToObject(mItem, name.c_str()));
}

PassRefPtr<IMarkupAttribute> JSONMarkupNode::addAttributeAsArray(const std::string& name) {
  if (mItem == nullptr) return nullptr;
  return makeAttribute(cJSON_AddArrayToObject(mItem, name.c_str()));
}

bool JSONMarkupNode::removeAttribute(const std::string& name) {
  return deleteMember(name);
}

PassRefPtr<IMarkupNode> JSONMarkupNode::clone() {
  if (mItem == nullptr) return nullptr;
  char* printed = cJSON_PrintUnformatted(mItem);
  if (printed == nullptr) return nullptr;
  cJSON* copy = JSONMarkup::parseStrict(printed, std::strlen(printed));
  cJSON_free(printed);
  if (copy == nullptr) return nullptr;
  // The copy gets a document of its own, kept alive by the views of it and
  // freed with the last of them.
  JSONMarkup* document = new JSONMarkup(copy);
  PassRefPtr<IMarkupNode> node(new JSONMarkupNode(document, copy));
  document->release();
  return node;
}

AString JSONMarkupNode::toText() {
  return printItem(mItem);
}

PassRefPtr<IMarkupNode> JSONMarkupNode::makeNode(cJSON* item) const {
  if (item == nullptr) return nullptr;
  return PassRefPtr<IMarkupNode>(new JSONMarkupNode(mDocument.get(), item));
}

PassRefPtr<IMarkupAttribute> JSONMarkupNode::makeAttribute(cJSON* item) const {
  if (item == nullptr) return nullptr;
  return PassRefPtr<IMarkupAttribute>(new JSONMarkupAttribute(mDocument.get(), item));
}

bool JSONMarkupNode::deleteMember(const std::string& name) {
  if (mItem == nullptr) return false;
  cJSON* detached = cJSON_DetachItemFromObject(mItem, name.c_str());
  if (detached == nullptr) return false;
  mDocument->deleteItem(detached);
  return true;
}

}  // namespace ORNEL
