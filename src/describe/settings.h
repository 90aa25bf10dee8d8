// What the settings file beside the program turned on: the kinds read beyond
// the nine that always are. Made once by the run before any file is
// described and handed down, read-only, with the listing style. By default
// nothing is on, and every file is what it always was.
#ifndef NARO_DESCRIBE_SETTINGS_H_
#define NARO_DESCRIBE_SETTINGS_H_

#include <cstdint>
#include <string>

#include "describe/kind_table.h"

namespace naro::describe {

struct Settings {
  // One bit for each kind's code.
  uint32_t kindsOn = 0;

  bool is_on(FileKind kind) const { return (kindsOn >> kind & 1u) != 0; }
  void turn_on(FileKind kind) { kindsOn |= 1u << kind; }
};

}  // namespace naro::describe

#endif  // NARO_DESCRIBE_SETTINGS_H_
