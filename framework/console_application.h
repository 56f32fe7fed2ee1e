// The console application: it runs the delegate's start hook and nothing more.
#pragma once

#include <string>

#include "framework/application_template.h"

namespace ORNEL {

// Made by the factory with one reference. run returns as soon as the
// delegate's start hook has returned: the host's program runs inside that
// hook, or the host waits with waitForQuit.
class ConsoleApplication : public TApplication<IConsoleApplication> {
 public:
  ConsoleApplication(const std::string& name, IAppDelegate* delegate)
      : TApplication(name, delegate) {}
};

}  // namespace ORNEL
