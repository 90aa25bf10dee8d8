#include "platform/scratch.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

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
    // Made by the process this one was forked from: not ours to use.
    path_.clear();
    owner_ = getpid();
  }
  // A $TMPDIR that cannot be used is passed over for /tmp.
  const std::vector<std::string> roots =
      parent_.empty() ? std::vector<std::string>{temporary_root(), "/tmp"}
                      : std::vector<std::string>{parent_};
  for (const std::string& root : roots) {
    if (!path_.empty()) break;
    std::string pattern = root + "/naro-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  return path_;
}

void ScratchArea::empty() {
  if (owner_ != getpid() || path_.empty()) return;
  if (!remove_contents(path_)) release();
}

std::optional<Confinement> ScratchArea::program_confinement() {
  if (!confined_) return std::nullopt;
  Confinement programs = programs_;
  programs.scratch = path();
  programs.ownProcess = false;
  programs.processes = false;
  return programs;
}

void ScratchArea::release_if_orphaned() {
  if (owner_ != getpid() && getppid() != owner_ && !path_.empty()) rmdir(path_.c_str());
}

void ScratchArea::release() {
  if (owner_ == getpid() && !path_.empty()) remove_tree(path_);
  path_.clear();
}

}  // namespace platform
