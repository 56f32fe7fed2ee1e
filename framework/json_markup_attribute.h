// A view of one cJSON item as an attribute: a member of an object that is a
// number, a string, a boolean, null, an array or (when added as one) an object.
#pragma once

#include <string>

#include "framework/json_markup.h"
#include "framework/object_template.h"

namespace ORNEL {

// Holds a reference to its document, never the item itself. name is a copy
// made at construction. Once the item is removed the attribute is cleared:
// reads give their empty results and changes are refused. Used by one thread
// at a time together with its document.
class JSONMarkupAttribute : public TObject<IMarkupAttribute> {
 public:
  JSONMarkupAttribute(JSONMarkup* document, cJSON* item);
  JSONMarkupAttribute(const JSONMarkupAttribute&) = delete;
  JSONMarkupAttribute& operator=(const JSONMarkupAttribute&) = delete;
  ~JSONMarkupAttribute() override;

  std::string getName() const override;
  MarkupAttributeType getType() const override;
  uint32_t getNumber() const override;
  bool getValueAsBoolean(uint32_t index) const override;
  Variable getValueAsNumber(uint32_t index) const override;
  AString getValueAsString(uint32_t index) const override;
  PassRefPtr<IMarkupNode> getValueAsObject(uint32_t index) const override;
  bool setValueAsBoolean(bool value, uint32_t index) override;
  bool setValueAsNumber(Variable value, uint32_t index) override;
  bool setValueAsString(const std::string& value, uint32_t index) override;
  PassRefPtr<IMarkupNode> setValueAsObject(const std::string& name, uint32_t index) override;
  PassRefPtr<IMarkupNode> setValueAsArray(const std::string& name, uint32_t index) override;
  uint32_t pushValueAsBoolean(bool value) override;
  uint32_t pushValueAsNumber(Variable value) override;
  uint32_t pushValueAsString(const std::string& value) override;
  uint32_t pushValueAsObject(const std::string& name) override;
  uint32_t pushValueAsArray(const std::string& name) override;

  // kMarkupSelf: the member itself; otherwise its index-th sub-item, or null
  // past the end.
  cJSON* getValueJSON(uint32_t index) const;

  // The JSON number a number code stands for: the double for 0x200005, the
  // low 32 bits as a signed integer for 0x90009, the 64-bit field as an
  // unsigned integer for every other number code. False for a code that is
  // not a number.
  static bool toJSONNumber(const Variable& value, double* number);
  // How a read gives a cJSON number back: an integer when cJSON's 32-bit
  // view of it is exact, else a double.
  static Variable fromJSONNumber(const cJSON* item);

 private:
  uint32_t pushEmpty(const std::string& name, bool array);

  RefPtr<JSONMarkup> mDocument;
  cJSON* mItem;
  std::string mName;
};

}  // namespace ORNEL
