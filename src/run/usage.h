// The usage screen: the logo, the usage text on standard output, and the
// contact line.
#ifndef NARO_RUN_USAGE_H_
#define NARO_RUN_USAGE_H_

namespace naro::console {
class Console;
}  // namespace naro::console

namespace naro::run {

void draw_logo(console::Console& console);
// Shows the usage screen; the caller ends the run with status 1.
void show_usage(console::Console& console);

}  // namespace naro::run

#endif  // NARO_RUN_USAGE_H_
