// The regular-expression object made by the factory.
#pragma once

#include <atomic>
#include <string>

#include "framework/object_template.h"
#include "framework/reg_exp_interface.h"

namespace ORNEL {

// A pattern compiled through the platform's regular-expression handles. Made
// by the factory with one reference. Several threads may call test at once,
// and none waits for another's match; setPattern must not run while another
// thread uses the object.
class RegExp : public TObject<IRegExp> {
 public:
  RegExp() = default;
  ~RegExp() override;

  bool setPattern(const std::string& pattern) override;
  const std::string& getPattern() override;
  bool test(const std::string& subject) override;

 private:
  // The platform handle, null when the last pattern given did not compile.
  std::atomic<void*> mHandle{nullptr};
  // The text of the last pattern that compiled.
  std::string mPattern;
};

}  // namespace ORNEL
