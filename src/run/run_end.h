// The one way a run ends early: a RunEnded thrown from the run, caught in
// naro_main. Whoever opened an output closes it on the way (the outputs are
// owned by scoped values), so the listing keeps every entry written so far.
#ifndef NARO_RUN_RUN_END_H_
#define NARO_RUN_RUN_END_H_

namespace naro::run {

struct RunEnded {
  int status = 1;
  // The interrupt that ended the run, or 0; the process then ends by it.
  int signal = 0;
};

// Ends the run when an interrupt has arrived.
void end_if_interrupted();

}  // namespace naro::run

#endif  // NARO_RUN_RUN_END_H_
