#include "platform/scratch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/resources.h"

namespace naro::platform {

namespace {

std::string temporary_root() {
  const char* dir = getenv("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') return "/tmp";
  return dir;
}

// A program may have taken our own permissions away from a directory it made.
void own_directory(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) fchmod(fd, S_IRWXU);
}

int open_directory_at(int dir, const char* name) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(dir, name, flags);
  if (fd < 0 && errno == EACCES && fchmodat(dir, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0)
    fd = openat(dir, name, flags);
  return fd;
}

// A directory on the way down: its name in the one above, which it is taken
// for again on the way back up, where the walk goes on.
struct Level {
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
  off_t resume = 0;
  bool fullPass = true;  // the pass under way started at the beginning
  bool changed = false;  // that pass removed something
  int fullPasses = 0;
  // Directories here that were gone into and did not empty.
  std::vector<std::string> stuck;
};

// More directories that will not empty than this, or more passes over one
// directory that each find something new in it (a process still at work
// there), and the walk gives up.
constexpr size_t STUCK_MAX = 64;
constexpr int FULL_PASSES_MAX = 16;

bool identify(int fd, Level& level) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  level.device = st.st_dev;
  level.inode = st.st_ino;
  return true;
}

bool is_stuck(const Level& level, const char* name) {
  for (const std::string& stuck : level.stuck)
    if (stuck == name) return true;
  return false;
}

enum class Pass { DONE, DESCEND, FAILED };

// Reads on in `fd` from where `level` left off, removing what it meets: files,
// links and empty directories. Stops at a directory that is not empty
// (DESCEND, its name in `sub`), or at the end (DONE once a pass from the
// beginning has removed nothing more). Entries are read straight from the
// kernel, so no descriptor beyond `fd` is needed.
Pass sweep(int fd, Level& level, std::string& sub, bool& removedAll) {
  alignas(8) char block[16384];
  for (;;) {
    if (lseek(fd, level.resume, SEEK_SET) < 0) return Pass::FAILED;
    for (;;) {
      const ssize_t got = getdents64(fd, block, sizeof block);
      if (got < 0) return Pass::FAILED;
      if (got == 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(block + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || is_stuck(level, name))
          continue;
        if (entry->d_type != DT_DIR && unlinkat(fd, name, 0) == 0) {
          level.changed = true;
          continue;
        }
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN && errno != EISDIR) {
          if (errno != ENOENT) removedAll = false;
          continue;
        }
        if (unlinkat(fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) {
          level.changed = true;
          continue;
        }
        if (errno != ENOTEMPTY && errno != EEXIST) {
          removedAll = false;
          continue;
        }
        level.resume = static_cast<off_t>(entry->d_off);
        sub = name;
        return Pass::DESCEND;
      }
    }
    // A pass that began part way, or removed something, may have passed an
    // entry by: one more from the beginning makes sure.
    if (level.fullPass && !level.changed) return Pass::DONE;
    if (level.fullPass && ++level.fullPasses >= FULL_PASSES_MAX) return Pass::FAILED;
    level.resume = 0;
    level.fullPass = true;
    level.changed = false;
  }
}

// Empties the directory `top`, however deep the tree beneath it: one level's
// descriptor is held at a time, and the way back up is through "..", checked
// to be the directory that was come down from.
bool remove_beneath(int top) {
  std::vector<Level> levels(1);
  if (!identify(top, levels[0])) return false;
  bool removedAll = true;
  int fd = top;
  for (;;) {
    Level& level = levels.back();
    own_directory(fd);
    std::string sub;
    const Pass pass = sweep(fd, level, sub, removedAll);
    if (pass == Pass::DESCEND) {
      level.fullPass = false;
      const int child = open_directory_at(fd, sub.c_str());
      Level below;
      below.name = sub;
      if (child >= 0 && identify(child, below)) {
        if (fd != top) close(fd);
        fd = child;
        levels.push_back(std::move(below));
        continue;
      }
      if (child >= 0) close(child);
      removedAll = false;
      level.stuck.push_back(sub);
      if (level.stuck.size() > STUCK_MAX) break;
      continue;
    }
    if (pass == Pass::FAILED) removedAll = false;
    if (fd == top) return removedAll;
    // Back up to the directory above, which must still be the one it was.
    const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const Level done = std::move(levels.back());
    levels.pop_back();
    close(fd);
    Level& above = levels.back();
    Level seen;
    if (up < 0 || !identify(up, seen) || seen.device != above.device ||
        seen.inode != above.inode) {
      if (up >= 0) close(up);
      return false;
    }
    fd = levels.size() == 1 ? top : up;
    if (fd == top) close(up);
    if (unlinkat(fd, done.name.c_str(), AT_REMOVEDIR) == 0) {
      above.changed = true;
    } else {
      removedAll = false;
      above.stuck.push_back(done.name);
      if (above.stuck.size() > STUCK_MAX) break;
    }
  }
  if (fd != top) close(fd);
  return false;
}

}  // namespace

bool remove_tree_at(int dir, const char* name) {
  if (unlinkat(dir, name, 0) == 0 || errno == ENOENT) return true;
  if (unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  if (errno != ENOTEMPTY && errno != EEXIST) return false;
  const int fd = open_directory_at(dir, name);
  if (fd < 0) return false;
  const bool emptied = remove_beneath(fd);
  close(fd);
  return unlinkat(dir, name, AT_REMOVEDIR) == 0 && emptied;
}

bool remove_tree(const std::string& path) { return remove_tree_at(AT_FDCWD, path.c_str()); }

const std::string& ScratchArea::path() {
  if (owner_ != getpid()) {
    // Made by the process this one was forked from: not ours to use (its
    // descriptor is this process's copy, closed at once).
    if (held_ != nullptr) closedir(held_);
    held_ = nullptr;
    path_.clear();
    owner_ = getpid();
  }
  if (path_.empty()) resourceError_ = 0;
  if (!path_.empty()) return path_;
  if (parentArea_ != nullptr && parentArea_->path().empty()) {
    resourceError_ = parentArea_->resource_error();
    return path_;
  }
  // A $TMPDIR that cannot be used is passed over for /tmp.
  const std::vector<std::string> roots =
      parentArea_ != nullptr ? std::vector<std::string>{parentArea_->path()}
      : parent_.empty()      ? std::vector<std::string>{temporary_root(), "/tmp"}
                             : std::vector<std::string>{parent_};
  for (const std::string& root : roots) {
    if (!path_.empty()) break;
    std::string pattern = root + "/naro-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) continue;
    with_one_retry([&] {
      held_ = opendir(pattern.c_str());
      return held_ != nullptr ? 0 : -1;
    });
    // Without it, what a program leaves might not be cleared away.
    resourceError_ = held_ == nullptr && is_out_of_resources(errno) ? errno : 0;
    if (held_ != nullptr) {
      path_ = pattern;
    } else {
      rmdir(pattern.c_str());
      if (resourceError_ != 0) break;
    }
  }
  return path_;
}

void ScratchArea::empty() {
  if (owner_ != getpid() || path_.empty()) return;
  // Given up when it does not empty: a fresh one is made beside it for the
  // next program, and this one goes when its parent does.
  if (held_ == nullptr || !remove_beneath(dirfd(held_))) release();
}

std::optional<Confinement> ScratchArea::program_confinement() {
  if (!confined_) return std::nullopt;
  Confinement programs = programs_;
  programs.scratch = path();
  programs.ownProcess = false;
  programs.processes = false;
  // A program not of ours may truncate nothing but what it made here.
  programs.truncation = true;
  return programs;
}

void ScratchArea::release_if_orphaned() {
  if (owner_ != getpid() && getppid() != owner_ && !path_.empty()) rmdir(path_.c_str());
}

void ScratchArea::release() {
  if (owner_ == getpid() && !path_.empty()) {
    if (held_ != nullptr) remove_beneath(dirfd(held_));
    remove_tree(path_);
  }
  if (owner_ == getpid() && held_ != nullptr) closedir(held_);
  held_ = nullptr;
  path_.clear();
}

}  // namespace naro::platform
