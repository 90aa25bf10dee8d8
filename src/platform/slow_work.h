// Where a process is about to do what may take a while: read a file, start a
// program. Whoever must act first installs a hook here; a helper process hands
// on the results it holds, so that the run does not wait for them behind the
// slow work. With no hook installed nothing happens.
#ifndef NARO_PLATFORM_SLOW_WORK_H_
#define NARO_PLATFORM_SLOW_WORK_H_

namespace naro::platform {

// `programStart` is true when a program is about to start, which always
// takes a while.
using SlowWorkHook = void (*)(bool programStart);

// Installs the hook of this process (null: none).
void on_slow_work(SlowWorkHook hook);

void slow_work_ahead(bool programStart = false);

}  // namespace naro::platform

#endif  // NARO_PLATFORM_SLOW_WORK_H_
