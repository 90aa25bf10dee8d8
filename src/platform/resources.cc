#include "platform/resources.h"

#include <errno.h>
#include <string.h>
#include <time.h>

namespace platform {

bool is_out_of_resources(int error) {
  return error == EAGAIN || error == EMFILE || error == ENFILE || error == ENOMEM;
}

void pause_before_retry() {
  // An interrupt cuts it short, and the run then ends anyway.
  struct timespec pause = {0, 100 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

std::string out_of_resources_message(int error) {
  return std::string("Error: Out of resources (") + strerror(error) + ").\n";
}

}  // namespace platform
