/*
 * Turns a caught signal into RunEnded: signal 2 gives status 130.
 */
#include "run/run_end.h"

#include "platform/interrupts.h"

void end_if_interrupted() {
  if (int signal = platform::caught_signal()) throw RunEnded{128 + signal, signal};
}
