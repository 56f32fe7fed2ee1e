// The template base of every archive: it holds the root and turns resource
// names into paths below it.
#pragma once

#include <cstdint>
#include <string>

#include "framework/entry_points.h"
#include "framework/platform/directories.h"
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

  // Names from outside must stay below the root: an absolute name, or one
  // whose ".." parts climb above where it starts (at any point, read left to
  // right), is refused with an "Error" line. The check walks the parts itself
  // because cleanupPath lets a ".." cancel a leading "..": "../../x" cleans to
  // "x", yet joined to a root it climbs two levels out of it.
  static bool isNameInsideRoot(const std::string& name) {
    // Parts as the system separates them: on Windows "\\" too, and a drive
    // letter roots a name as "/" does.
    bool outside = Platform::isRootedPath(name);
    const std::string parts = Platform::withSlashSeparators(name);
    int64_t depth = 0;
    // The parts between "/", empty ones skipped, read where they lie.
    for (size_t begin = 0; !outside && begin < parts.size();) {
      size_t end = parts.find('/', begin);
      if (end == std::string::npos) end = parts.size();
      const size_t length = end - begin;
      const bool dot = length == 1 && parts[begin] == '.';
      const bool dotDot = length == 2 && parts[begin] == '.' && parts[begin + 1] == '.';
      if (length != 0 && !dot) {
        depth += dotDot ? -1 : 1;
        outside = depth < 0;
      }
      begin = end + 1;
    }
    if (outside) {
      logger()->outputString(Error, "Resource name '{0}' leaves the archive root", name);
    }
    return !outside;
  }

 private:
  const std::string mRoot;
};

}  // namespace ORNEL
