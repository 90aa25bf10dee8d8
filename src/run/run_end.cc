#include "run/run_end.h"

#include "platform/interrupts.h"

void end_if_interrupted(bool lookPending) {
  if (int signal = platform::caught_signal(lookPending)) throw RunEnded{128 + signal, signal};
}
