// The exported entry functions (unmangled names) through which a host lets
// the framework run its program around a delegate of its own.
#pragma once

namespace ORNEL {
class IAppDelegate;
}  // namespace ORNEL

extern "C" {

// Runs the platform's start-up steps, makes a console application named name
// around the delegate, runs it with the argument list and shuts the framework
// down (shutdownAll). Takes over the caller's reference to the delegate and
// releases it before returning. The application's exit code (0) when the
// delegate started, -1 when it refused. A null name counts as empty; a null
// delegate runs nothing and gives 0.
int consoleMain(const char* name, ORNEL::IAppDelegate* delegate, int argc, char** argv);

// The same for a view-based application run with the command line: returns
// once the delegate has called quit. A null command line counts as empty. A
// null delegate gives -1 at once (after the start-up and shut-down steps):
// nothing could ever quit the application.
int viewMain(const char* name, ORNEL::IAppDelegate* delegate, void* instance,
             const char* commandLine);

}  // extern "C"
