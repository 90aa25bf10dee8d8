// Running out of a resource (descriptors, processes, memory) is never taken
// for a missing file or program: what failed for want of one is tried once
// more after a short pause, and if it fails again the run ends with the
// system's reason.
#ifndef NARO_PLATFORM_RESOURCES_H_
#define NARO_PLATFORM_RESOURCES_H_

#include <string>

namespace platform {

// True for the errors that say a resource ran out: EAGAIN, EMFILE, ENFILE,
// ENOMEM.
bool is_out_of_resources(int error);

// The short pause before the one retry.
void pause_before_retry();

// "Error: Out of resources (REASON).\n", with the system's text for `error`.
std::string out_of_resources_message(int error);

}  // namespace platform

#endif  // NARO_PLATFORM_RESOURCES_H_
