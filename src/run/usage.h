// The usage screen: the logo, the usage text on standard output, and the
// contact line.
#ifndef NARO_RUN_USAGE_H_
#define NARO_RUN_USAGE_H_

class Console;

void draw_logo(Console& console);
// Shows the usage screen; the caller ends the run with status 1.
void show_usage(Console& console);

#endif  // NARO_RUN_USAGE_H_
