// A private working directory for the archiver programs, made under $TMPDIR
// (/tmp when it is unset or cannot be used) on first use, emptied after every
// archive and removed when its owner lets it go. Nothing an archiver does ever
// lands in the file area.
//
// It belongs to the process that made it: a helper forked from the owner
// makes one of its own, and neither ever removes the other's. A directory
// that does not empty (something in it cannot be removed) is given up, and the
// next program runs in a fresh one beside it: so a process confined to write
// in one directory of its own has its scratch areas made in that one.
#ifndef NARO_PLATFORM_SCRATCH_H_
#define NARO_PLATFORM_SCRATCH_H_

#include <optional>
#include <string>

#include <dirent.h>
#include <sys/types.h>

#include "platform/confinement.h"
#include "platform/process.h"

namespace naro::platform {

class ScratchArea {
 public:
  // Made in `parent` (a scratch directory of the process it was forked
  // from, say) rather than under $TMPDIR.
  explicit ScratchArea(const std::string& parent = "") : parent_(parent) {}
  // Made in the directory of `parent` that belongs to the process using it:
  // in a helper, the helper's own.
  explicit ScratchArea(ScratchArea& parent) : parentArea_(&parent) {}
  ~ScratchArea() { release(); }
  ScratchArea(const ScratchArea&) = delete;
  ScratchArea& operator=(const ScratchArea&) = delete;

  // The directory, made if need be; "" when it cannot be made.
  const std::string& path();
  // Why path() gave "" when it was for want of a descriptor or memory (the
  // system's error, after one more try); else 0.
  int resource_error() const { return resourceError_; }
  // Ready for the next archive. A directory that does not empty is given up,
  // so that nothing left in it is ever taken for the next description.
  void empty();
  // Removes the directory and everything in it.
  void release();
  // In a process forked from the owner, once the owner is gone (killed, so
  // that it could not clear up): removes the directory if it is empty.
  void release_if_orphaned();

  // The programs run in this directory are confined as `programs` says, with
  // this directory as their scratch directory.
  void confine_programs(const Confinement& programs) {
    programs_ = programs;
    confined_ = true;
  }
  // How a program run here is confined; none when it is not.
  std::optional<Confinement> program_confinement();

  // The longest a program run here may run, in milliseconds.
  void limit_programs(int timeLimitMs) { programTimeLimitMs_ = timeLimitMs; }
  int program_time_limit() const { return programTimeLimitMs_; }

 private:
  std::string parent_;
  ScratchArea* parentArea_ = nullptr;
  Confinement programs_;
  int programTimeLimitMs_ = ARCHIVER_TIME_LIMIT_MS;
  bool confined_ = false;
  std::string path_;
  pid_t owner_ = 0;
  // The directory, held open from the start, so that emptying it needs no
  // descriptor of its own when none is left.
  DIR* held_ = nullptr;
  int resourceError_ = 0;
};

// Removes `name` in the directory `dir` (a descriptor, or AT_FDCWD): a file,
// or a directory with everything in it however deep, walked through
// descriptors (a few at a time) rather than paths. False when something could
// not be removed; what could, is.
bool remove_tree_at(int dir, const char* name);
// The same for a path, relative to the current directory or absolute.
bool remove_tree(const std::string& path);

}  // namespace naro::platform

#endif  // NARO_PLATFORM_SCRATCH_H_
