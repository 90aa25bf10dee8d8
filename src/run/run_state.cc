/*
 * Defines the shared record and resets it by assigning a fresh one.
 */
#include "run/run_state.h"

RunState runState;

void reset_run_state() { runState = RunState(); }
