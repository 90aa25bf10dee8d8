// naro: takes the description FILE_ID.DIZ out of the archives, executables and
// text files of a file area.
#include "console/console.h"
#include "platform/file_system.h"
#include "platform/terminal.h"
#include "run/runs.h"

int main(int argc, char** argv) {
  platform::settle_time_zone();
  platform::StandardStreams streams;
  Console console(streams.sinks());
  end_process(console, naro_main(console, argc, argv));
}
