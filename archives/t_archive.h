// The template base of every archive: it holds the root and turns resource
// names into paths below it.
#pragma once

#include <string>

#include "framework/entry_points.h"
#include "framework/platform/paths.h"

namespace ORNEL {

// Base is TObject of the archive's interface. The root is fixed at
// construction: "." stays as given, any other text is normalised (a leading
// "/" stays). An empty root means names are used as they are.
template <class Base>
class TArchive : public Base {
 public:
  explicit TArchive(const std::string& root)
      : mRoot(root == "." ? root : Platform::cleanupPath(root, false)) {}

  const std::string& getRoot() const { return mRoot; }

  // The path of a resource: "." gives the root; an empty root gives the name
  // unchanged; otherwise root + "/" + name, normalised.
  std::string buildFilePath(const std::string& name) const {
    if (name == ".") return mRoot;
    if (mRoot.empty()) return name;
    return Platform::cleanupPath(mRoot + "/" + name, false);
  }

  // Names from outside must stay below the root: a name whose cleaned form is
  // absolute, is "..", or starts with "../" is refused with an "Error" line.
  static bool isNameInsideRoot(const std::string& name) {
    const std::string cleaned = Platform::cleanupPath(name, false);
    const bool outside = (!cleaned.empty() && cleaned[0] == '/') || cleaned == ".." ||
                         cleaned.compare(0, 3, "../") == 0;
    if (outside) {
      getLogger()->outputString(Error, "Resource name '{0}' leaves the archive root", name);
    }
    return !outside;
  }

 private:
  const std::string mRoot;
};

}  // namespace ORNEL
