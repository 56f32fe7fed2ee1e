// A view of one cJSON item as a node: an object whose children are its
// object sub-items and whose attributes are all its other sub-items.
#pragma once

#include <string>

#include "framework/json_markup.h"
#include "framework/object_template.h"

namespace ORNEL {

// Holds a reference to its document, never the item itself: releasing the
// node changes nothing in the tree. name and text are copies made at
// construction and do not follow later changes. Once the item is removed the
// node is cleared: look-ups find nothing and changes are refused. Used by
// one thread at a time together with its document.
class JSONMarkupNode : public TObject<IMarkupNode> {
 public:
  JSONMarkupNode(JSONMarkup* document, cJSON* item);
  JSONMarkupNode(const JSONMarkupNode&) = delete;
  JSONMarkupNode& operator=(const JSONMarkupNode&) = delete;
  ~JSONMarkupNode() override;

  std::string getName() const override;
  std::string getText() const override;
  PassRefPtr<IMarkupNode> getChild() const override;
  PassRefPtr<IMarkupNode> getPrev() const override;
  PassRefPtr<IMarkupNode> getNext() const override;
  PassRefPtr<IMarkupNode> getChildByName(const std::string& name) const override;
  PassRefPtr<IMarkupNode> getChildByIndex(uint32_t index) const override;
  bool hasAnyAttribute() const override;
  uint32_t getAttributeNumber() const override;
  void traverseAttribute(MarkupAttributeCallback fn, void* context) override;
  PassRefPtr<IMarkupAttribute> getAttributeByName(const std::string& name) const override;
  PassRefPtr<IMarkupAttribute> getAttributeByIndex(uint32_t index) const override;
  Variable getAttributeAsNumber(const std::string& name) const override;
  AString getAttributeAsString(const std::string& name) const override;
  PassRefPtr<IMarkupNode> insertChild(const std::string& name) override;
  PassRefPtr<IMarkupNode> insertChild(const std::string& name, const std::string& json) override;
  bool removeChild(const std::string& name) override;
  PassRefPtr<IMarkupAttribute> addAttributeAsBoolean(const std::string& name, bool value) override;
  PassRefPtr<IMarkupAttribute> addAttributeAsNumber(const std::string& name,
                                                    Variable value) override;
  PassRefPtr<IMarkupAttribute> addAttributeAsString(const std::string& name,
                                                    const std::string& value) override;
  PassRefPtr<IMarkupAttribute> addAttributeAsObject(const std::string& name) override;
  PassRefPtr<IMarkupAttribute> addAttributeAsArray(const std::string& name) override;
  bool removeAttribute(const std::string& name) override;
  PassRefPtr<IMarkupNode> clone() override;
  AString toText() override;

 private:
  PassRefPtr<IMarkupNode> makeNode(cJSON* item) const;
  PassRefPtr<IMarkupAttribute> makeAttribute(cJSON* item) const;
  // Detaches the first member called name (letter case ignored) and deletes it.
  bool deleteMember(const std::string& name);

  RefPtr<JSONMarkup> mDocument;
  cJSON* mItem;
  std::string mName;
  std::string mText;
};

}  // namespace ORNEL
