// The interfaces through which the framework reads and writes JSON: a document,
// the objects in it and the members of an object. All three are reference
// counted views over one tree; nodes and attributes are handed out as new
// wrappers with one reference each.
#pragma once

#include <cstdint>
#include <string>

#include "framework/astring.h"
#include "framework/object_interface.h"
#include "framework/ref_ptr.h"
#include "framework/variable.h"

namespace ORNEL {

class IMarkupNode;
class IMarkupAttribute;

// What a member holds, as IMarkupAttribute::getType reports it.
enum class MarkupAttributeType : int32_t {
  None = 0,  // null, raw and anything else
  Boolean = 1,
  Number = 2,
  String = 3,
  Array = 4,
  Object = 5,
};

// Called once per attribute by IMarkupNode::traverseAttribute.
using MarkupAttributeCallback = void (*)(IMarkupAttribute* attribute, void* context);

// A value index that selects the member itself rather than one of its elements.
constexpr uint32_t kMarkupSelf = 0xFFFFFFFF;

// A JSON document: owns its tree.
class IMarkupObject : public IObject {
 public:
  // A node over the top item; an empty object is made first when the
  // document has none.
  virtual PassRefPtr<IMarkupNode> getRoot() = 0;
  // The whole document printed without whitespace.
  virtual AString toText() = 0;
};

// A view of one item of a document. Its children are the sub-items of type
// object; every other sub-item is an attribute. Name look-ups are
// case-sensitive; removal by name ignores the letter case.
class IMarkupNode : public IObject {
 public:
  virtual std::string getName() const = 0;
  virtual std::string getText() const = 0;
  virtual PassRefPtr<IMarkupNode> getChild() const = 0;
  virtual PassRefPtr<IMarkupNode> getPrev() const = 0;
  virtual PassRefPtr<IMarkupNode> getNext() const = 0;
  // Also finds arrays, so that an array of objects can be walked as a node.
  virtual PassRefPtr<IMarkupNode> getChildByName(const std::string& name) const = 0;
  virtual PassRefPtr<IMarkupNode> getChildByIndex(uint32_t index) const = 0;
  virtual bool hasAnyAttribute() const = 0;
  virtual uint32_t getAttributeNumber() const = 0;
  virtual void traverseAttribute(MarkupAttributeCallback fn, void* context) = 0;
  virtual PassRefPtr<IMarkupAttribute> getAttributeByName(const std::string& name) const = 0;
  virtual PassRefPtr<IMarkupAttribute> getAttributeByIndex(uint32_t index) const = 0;
  virtual Variable getAttributeAsNumber(const std::string& name) const = 0;
  virtual AString getAttributeAsString(const std::string& name) const = 0;
  virtual PassRefPtr<IMarkupNode> insertChild(const std::string& name) = 0;
  virtual PassRefPtr<IMarkupNode> insertChild(const std::string& name, const std::string& json) = 0;
  virtual bool removeChild(const std::string& name) = 0;
  virtual PassRefPtr<IMarkupAttribute> addAttributeAsBoolean(const std::string& name,
                                                             bool value) = 0;
  virtual PassRefPtr<IMarkupAttribute> addAttributeAsNumber(const std::string& name,
                                                            Variable value) = 0;
  virtual PassRefPtr<IMarkupAttribute> addAttributeAsString(const std::string& name,
                                                            const std::string& value) = 0;
  virtual PassRefPtr<IMarkupAttribute> addAttributeAsObject(const std::string& name) = 0;
  virtual PassRefPtr<IMarkupAttribute> addAttributeAsArray(const std::string& name) = 0;
  virtual bool removeAttribute(const std::string& name) = 0;
  // A separate copy of this item and everything below it.
  virtual PassRefPtr<IMarkupNode> clone() = 0;
  virtual AString toText() = 0;
};

// A view of one member of an object. Every value operation takes an index:
// kMarkupSelf selects the member itself, any other value the index-th
// element (or member) below it.
class IMarkupAttribute : public IObject {
 public:
  virtual std::string getName() const = 0;
  virtual MarkupAttributeType getType() const = 0;
  // Number of elements when the member is an array, else 0.
  virtual uint32_t getNumber() const = 0;
  virtual bool getValueAsBoolean(uint32_t index) const = 0;
  virtual Variable getValueAsNumber(uint32_t index) const = 0;
  virtual AString getValueAsString(uint32_t index) const = 0;
  virtual PassRefPtr<IMarkupNode> getValueAsObject(uint32_t index) const = 0;
  virtual bool setValueAsBoolean(bool value, uint32_t index) = 0;
  virtual bool setValueAsNumber(Variable value, uint32_t index) = 0;
  // True whenever the selected item is a string, even when its text could
  // not be replaced for want of memory (an Error line then tells).
  virtual bool setValueAsString(const std::string& value, uint32_t index) = 0;
  // The five below change nothing: null, or 0xFFFFFFFF.
  virtual PassRefPtr<IMarkupNode> setValueAsObject(const std::string& name, uint32_t index) = 0;
  virtual PassRefPtr<IMarkupNode> setValueAsArray(const std::string& name, uint32_t index) = 0;
  virtual uint32_t pushValueAsBoolean(bool value) = 0;
  virtual uint32_t pushValueAsNumber(Variable value) = 0;
  virtual uint32_t pushValueAsString(const std::string& value) = 0;
  // Append an empty object / array to an array member and return its index;
  // 0xFFFFFFFF, with nothing changed, when the member is not an array.
  virtual uint32_t pushValueAsObject(const std::string& name) = 0;
  virtual uint32_t pushValueAsArray(const std::string& name) = 0;
};

}  // namespace ORNEL
