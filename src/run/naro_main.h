// The whole program after the console is set up: the command line, then the
// usage screen, the batch run or the single-file run.
#ifndef NARO_RUN_NARO_MAIN_H_
#define NARO_RUN_NARO_MAIN_H_

namespace naro::console {
class Console;
}  // namespace naro::console

namespace naro::run {

// Returns the exit status. `endSignal` is set when an interrupt ended the
// run: the process is then to end by that signal.
int naro_main(console::Console& console, int argumentCount, const char* const* arguments,
              int& endSignal);

}  // namespace naro::run

#endif  // NARO_RUN_NARO_MAIN_H_
