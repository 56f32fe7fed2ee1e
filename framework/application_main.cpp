#include "framework/application_main.h"

#include <cstdint>

#include "framework/application_interface.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/platform/lifecycle.h"
#include "framework/ref_ptr.h"

using namespace ORNEL;

namespace {

// Runs an application made by make on the caller's thread between the
// platform's start-up and shut-down steps. The caller's reference to the
// delegate is held here until the application is gone, so a delegate that
// quits from inside its own hook outlives the hook.
template <class Make, class Run>
int runMain(int argc, char** argv, IAppDelegate* delegate, Make make, Run runApplication) {
  Platform::beforeInit();
  Platform::init(argc, argv);
  Platform::afterInit();
  int result = -1;
  {
    PassRefPtr<IAppDelegate> held(delegate);  // the caller's reference
    RefPtr<IApplication> application = make();
    if (application && runApplication(application.get())) result = application->getExitCode();
    held = nullptr;  // the delegate goes before the application
  }
  shutdownAll();
  return result;
}

}  // namespace

extern "C" {

int consoleMain(const char* name, IAppDelegate* delegate, int argc, char** argv) {
  const uint32_t count = argc > 0 && argv ? static_cast<uint32_t>(argc) : 0;
  return runMain(
      argc, argv, delegate,
      [&] { return getFactory()->createConsoleApplication(name ? name : "", delegate); },
      [&](IApplication* application) { return application->run(count, argv); });
}

int viewMain(const char* name, IAppDelegate* delegate, void* instance, const char* commandLine) {
  return runMain(
      0, nullptr, delegate,
      [&]() -> PassRefPtr<IViewbasedApplication> {
        if (!delegate) {
          logger()->outputString(Error,
                                 std::string("viewMain without a delegate: nothing could quit it"));
          return nullptr;
        }
        return getFactory()->createViewbasedApplication(name ? name : "", instance, delegate);
      },
      [&](IApplication* application) { return application->run(commandLine); });
}

}  // extern "C"
