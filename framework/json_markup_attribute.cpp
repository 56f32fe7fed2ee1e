#include "framework/json_markup_attribute.h"

#include <fmt/format.h>

#include "cJSON.h"  // the library's own copy
#include "framework/entry_points.h"
#include "framework/json_markup_node.h"
#include "framework/platform/numbers.h"

namespace ORNEL {
namespace {

constexpr uint32_t kNoIndex = 0xFFFFFFFF;

std::string copyText(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

// cJSON's integer view saturates at the 32-bit limits, so it is exact only
// when it equals the double.
bool hasExactInt(const cJSON* item) {
  return static_cast<double>(item->valueint) == item->valuedouble;
}

}  // namespace

JSONMarkupAttribute::JSONMarkupAttribute(JSONMarkup* document, cJSON* item)
    : mDocument(document), mItem(item), mName(copyText(item->string)) {
  mDocument->track(&mItem);
}

JSONMarkupAttribute::~JSONMarkupAttribute() {
  mDocument->untrack(&mItem);
}

std::string JSONMarkupAttribute::getName() const {
  return mName;
}

MarkupAttributeType JSONMarkupAttribute::getType() const {
  if (mItem == nullptr) return MarkupAttributeType::None;
  if (cJSON_IsBool(mItem)) return MarkupAttributeType::Boolean;
  if (cJSON_IsNumber(mItem)) return MarkupAttributeType::Number;
  if (cJSON_IsString(mItem)) return MarkupAttributeType::String;
  if (cJSON_IsArray(mItem)) return MarkupAttributeType::Array;
  if (cJSON_IsObject(mItem)) return MarkupAttributeType::Object;
  return MarkupAttributeType::None;
}

uint32_t JSONMarkupAttribute::getNumber() const {
  if (!cJSON_IsArray(mItem)) return 0;
  uint32_t count = 0;
  for (const cJSON* element = mItem->child; element != nullptr; element = element->next) ++count;
  return count;
}

bool JSONMarkupAttribute::getValueAsBoolean(uint32_t index) const {
  const cJSON* selected = getValueJSON(index);
  if (cJSON_IsTrue(selected)) return true;
  if (cJSON_IsNumber(selected)) return selected->valueint != 0;
  if (cJSON_IsString(selected) && selected->valuestring != nullptr) {
    return Platform::convertStringToBoolean<char>(selected->valuestring);
  }
  return false;
}

Variable JSONMarkupAttribute::getValueAsNumber(uint32_t index) const {
  const cJSON* selected = getValueJSON(index);
  if (cJSON_IsFalse(selected)) return Variable::fromInt32(0);
  if (cJSON_IsTrue(selected)) return Variable::fromInt32(1);
  if (cJSON_IsNumber(selected)) return fromJSONNumber(selected);
  if (cJSON_IsString(selected)) {
    return Variable::fromDouble(
        Platform::convertStringToNumber<double, char>(selected->valuestring, 10));
  }
  return Variable::cNull;
}

AString JSONMarkupAttribute::getValueAsString(uint32_t index) const {
  const cJSON* selected = getValueJSON(index);
  if (cJSON_IsString(selected)) return AString(copyText(selected->valuestring));
  if (cJSON_IsNumber(selected)) {
    // fmt writes a double in the shortest form that reads back the same.
    return AString(hasExactInt(selected) ? fmt::format("{0}", selected->valueint)
                                         : fmt::format("{0}", selected->valuedouble));
  }
  return AString(AString::cNull);
}

PassRefPtr<IMarkupNode> JSONMarkupAttribute::getValueAsObject(uint32_t index) const {
  cJSON* selected = getValueJSON(index);
  if (selected == nullptr) return nullptr;
  return PassRefPtr<IMarkupNode>(new JSONMarkupNode(mDocument.get(), selected));
}

bool JSONMarkupAttribute::setValueAsBoolean(bool value, uint32_t index) {
  cJSON* selected = getValueJSON(index);
  if (!cJSON_IsBool(selected)) return false;
  // The low byte is the item's kind; the flags above it stay as they are.
  selected->type = (selected->type & ~0xFF) | (value ? cJSON_True : cJSON_False);
  return true;
}

bool JSONMarkupAttribute::setValueAsNumber(Variable value, uint32_t index) {
  cJSON* selected = getValueJSON(index);
  if (!cJSON_IsNumber(selected)) return false;
  double number = 0;
  // Number codes are written exactly as a new member would be, so an
  // unsigned value above 2^31 keeps its value; any other code is taken as a
  // signed 32-bit integer.
  if (!toJSONNumber(value, &number)) number = value.asInt32();
  cJSON_SetNumberHelper(selected, number);
  return true;
}

bool JSONMarkupAttribute::setValueAsString(const std::string& value, uint32_t index) {
  cJSON* selected = getValueJSON(index);
  if (!cJSON_IsString(selected)) return false;
  // The answer says whether a string was selected, not whether its text was
  // replaced: when cJSON cannot copy the text (no memory) the old one stays,
  // and only the Error line tells.
  if (cJSON_SetValuestring(selected, value.c_str()) == nullptr) {
    logger()->outputString(Error, "Set JSON string failed: no memory for {0} bytes",
                           value.size() + 1);
  }
  return true;
}

PassRefPtr<IMarkupNode> JSONMarkupAttribute::setValueAsObject(const std::string&, uint32_t) {
  return nullptr;
}

PassRefPtr<IMarkupNode> JSONMarkupAttribute::setValueAsArray(const std::string&, uint32_t) {
  return nullptr;
}

uint32_t JSONMarkupAttribute::pushValueAsBoolean(bool) {
  return kNoIndex;
}

uint32_t JSONMarkupAttribute::pushValueAsNumber(Variable) {
  return kNoIndex;
}

uint32_t JSONMarkupAttribute::pushValueAsString(const std::string&) {
  return kNoIndex;
}

uint32_t JSONMarkupAttribute::pushValueAsObject(const std::string& name) {
  return pushEmpty(name, false);
}

uint32_t JSONMarkupAttribute::pushValueAsArray(const std::string& name) {
  return pushEmpty(name, true);
}

cJSON* JSONMarkupAttribute::getValueJSON(uint32_t index) const {
  if (mItem == nullptr || index == kMarkupSelf) return mItem;
  cJSON* sub = mItem->child;
  for (; sub != nullptr && index > 0; --index) sub = sub->next;
  return sub;
}

bool JSONMarkupAttribute::toJSONNumber(const Variable& value, double* number) {
  if (!value.isNumber()) return false;
  if (value.type == Variable::kDouble) {
    *number = value.asDouble();
  } else if (value.type == Variable::kInt32) {
    *number = value.asInt32();
  } else {
    *number = static_cast<double>(value.value);
  }
  return true;
}

Variable JSONMarkupAttribute::fromJSONNumber(const cJSON* item) {
  return hasExactInt(item) ? Variable::fromInt32(item->valueint)
                           : Variable::fromDouble(item->valuedouble);
}

uint32_t JSONMarkupAttribute::pushEmpty(const std::string& name, bool array) {
  // Checked first: under anything but an array the new member would be added
  // and then reported as a failure.
  if (!cJSON_IsArray(mItem)) return kNoIndex;
  const cJSON* added = array ? cJSON_AddArrayToObject(mItem, name.c_str())
                             : cJSON_AddObjectToObject(mItem, name.c_str());
  if (added == nullptr) return kNoIndex;
  return getNumber() - 1;
}

}  // namespace ORNEL
