// naro: takes the description FILE_ID.DIZ out of the archives, executables and
// text files of a file area.
#include "console/console.h"
#include "platform/file_system.h"
#include "platform/interrupts.h"
#include "platform/local_time.h"
#include "platform/resources.h"
#include "platform/terminal.h"
#include "platform/this_process.h"
#include "run/naro_main.h"

int main(int argc, char** argv) {
  namespace platform = naro::platform;
  platform::give_back_large_blocks();
  // Before anything is opened: no file may take a standard stream's number.
  platform::open_closed_standard_streams();
  platform::catch_interrupts();
  platform::settle_time_zone();
  int endSignal = 0;
  int status;
  {
    platform::StandardStreams streams;
    naro::console::Console console(streams.sinks());
    status = naro::run::naro_main(console, argc, argv, endSignal);
  }
  // One that came as the run was ending still ends the process by it.
  if (endSignal == 0) endSignal = platform::caught_signal();
  if (endSignal != 0) platform::end_by_signal(endSignal);
  return status;
}
