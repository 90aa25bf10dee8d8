// The kind tag of the file the batch scan is waiting on. Files are described
// ahead of their turn and their tags drawn at their turn, so while the scan
// waits on one file for longer than a frame (an archiver at work) the
// progress line would still show the tag of the file before. The tag is
// drawn then from the file's first bytes, as a scan of one file at a time
// shows it; at the file's turn it stays when the description has the same
// kind, and otherwise the screen gets back what it had.
#ifndef NARO_RUN_WAITING_TAG_H_
#define NARO_RUN_WAITING_TAG_H_

#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/progress.h"
#include "describe/describe.h"

namespace naro::run {

class WaitingTag {
 public:
  WaitingTag(console::Console& console, console::ProgressLine& progress,
             const describe::Settings& settings)
      : console_(console), progress_(progress), settings_(settings) {}
  WaitingTag(const WaitingTag&) = delete;
  WaitingTag& operator=(const WaitingTag&) = delete;

  // While waiting on the file at `path`: its tag at the start of the progress
  // line, where the cursor stands; the cursor stays there. A file that cannot
  // be opened gets none, as at its turn.
  void show(const std::string& path);
  // At the file's turn, before it is presented.
  void settle(const describe::Description& description);

 private:
  console::Console& console_;
  console::ProgressLine& progress_;
  const describe::Settings& settings_;
  bool shown_ = false;
  describe::FileKind kind_ = describe::KIND_UNKNOWN;
  uint8_t screen_[console::SCREEN_COPY_SIZE];
  uint8_t attribute_ = 0;
};

}  // namespace naro::run

#endif  // NARO_RUN_WAITING_TAG_H_
