#include "platform/scratch.h"

#include <dirent.h>
#include <errno.h>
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

// Removes what a directory holds; false when something could not be removed.
bool remove_contents(const std::string& path) {
  // A program may have left a directory we may not read or write.
  chmod(path.c_str(), 0700);
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  bool removed = true;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    removed = remove_tree(path + "/" + entry->d_name) && removed;
  }
  closedir(dir);
  return removed;
}

}  // namespace

bool remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  bool removed = remove_contents(path);
  return rmdir(path.c_str()) == 0 && removed;
}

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
  // A $TMPDIR that cannot be used is passed over for /tmp.
  const std::vector<std::string> roots =
      parent_.empty() ? std::vector<std::string>{temporary_root(), "/tmp"}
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

namespace {

// Removes what the held directory holds; false when something could not be
// removed. Only a directory a program made in it takes descriptors.
bool remove_held_contents(DIR* dir, const std::string& path) {
  // A program may have taken our own permissions away.
  fchmod(dirfd(dir), 0700);
  rewinddir(dir);
  bool removed = true;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (unlinkat(dirfd(dir), entry->d_name, 0) == 0) continue;
    removed = remove_tree(path + "/" + entry->d_name) && removed;
  }
  return removed;
}

}  // namespace

void ScratchArea::empty() {
  if (owner_ != getpid() || path_.empty()) return;
  const bool emptied =
      held_ != nullptr ? remove_held_contents(held_, path_) : remove_contents(path_);
  if (!emptied) release();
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
    if (held_ != nullptr) remove_held_contents(held_, path_);
    remove_tree(path_);
  }
  if (owner_ == getpid() && held_ != nullptr) closedir(held_);
  held_ = nullptr;
  path_.clear();
}

}  // namespace naro::platform
