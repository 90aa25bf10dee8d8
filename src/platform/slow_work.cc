// The hook of slow work, one per process.
#include "platform/slow_work.h"

namespace naro::platform {

namespace {

SlowWorkHook installed = nullptr;

}  // namespace

void on_slow_work(SlowWorkHook hook) { installed = hook; }

void slow_work_ahead(bool programStart) {
  if (installed != nullptr) installed(programStart);
}

}  // namespace naro::platform
