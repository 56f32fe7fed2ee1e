#include "framework/platform/application_view.h"
#include "framework/platform/system_info.h"

namespace ORNEL {
namespace Platform {
namespace {

// Linux has no window: the window operations do nothing and the loop only
// ticks. Stateless, so safe from any thread.
class PosixApplicationView : public ApplicationView {
 public:
  void* getWindow() override { return nullptr; }
  void* getInstance() override { return nullptr; }
  void show(bool) override {}
  void resize(uint32_t, uint32_t) override {}
  void setPos(uint32_t, uint32_t) override {}
  Point<unsigned int> getSize() override { return Point<unsigned int>::cZero; }
  bool getCenterOfScreen(int32_t&, int32_t&) override { return false; }

  void run(ApplicationViewHost& host) override {
    while (host.isRunning()) {
      host.tick();
      sleep(1);
    }
  }

  void quit() override {}
};

}  // namespace

std::unique_ptr<ApplicationView> createApplicationView(void*, ApplicationViewHost&) {
  return std::make_unique<PosixApplicationView>();
}

}  // namespace Platform
}  // namespace ORNEL
