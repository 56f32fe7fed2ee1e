// Applications built on the framework, and the host's delegate that drives one.
#pragma once

#include <cstdint>
#include <string>

#include "framework/object.h"

namespace ORNEL {

class IApplication : public IObject {
 public:
  virtual std::string getName() = 0;
  virtual int32_t getExitCode() = 0;
  virtual bool run() = 0;
  virtual bool run(uint32_t argc, const char* const* argv) = 0;
  virtual bool run(const char* commandLine) = 0;
  virtual void quit() = 0;
  virtual uint32_t waitForQuit() = 0;
};

// The view-based and console applications' own operations come with them.
class IConsoleApplication : public IApplication {};
class IViewbasedApplication : public IApplication {};

// Supplied by the host; its operations come with the applications.
class IAppDelegate : public IObject {};

}  // namespace ORNEL
