// Putting an extracted FILE_ID.DIZ into place. Nothing is ever written but the
// file of that name in the target directory and the archivers' scratch
// directories: a member decoded in-process is written under the name after
// whatever stood there is unlinked, and a file an external archiver made is
// renamed over it. Either way a symbolic link named FILE_ID.DIZ is replaced,
// never followed. The external archivers are run here too, in a scratch
// directory of their own (one the process keeps, when the description goes
// into memory).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "platform/archive_internal.h"
#include "platform/process.h"

namespace platform {

namespace {

// Another process may create the name again between unlink and open; the
// exclusive open then fails instead of writing through it, and is tried anew.
constexpr int CREATE_ATTEMPTS = 3;

// The permissions a newly created file gets: rw for all, less the umask.
mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// False when something could not be removed.
bool remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  // A program may have left a directory we may not read or write.
  chmod(path.c_str(), 0700);
  bool removed = true;
  if (DIR* dir = opendir(path.c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      removed = remove_tree(path + "/" + entry->d_name) && removed;
    }
    closedir(dir);
  }
  return rmdir(path.c_str()) == 0 && removed;
}

// Empties a directory; false when something could not be removed.
bool empty_directory(const std::string& path) {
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

// The scratch directory for descriptions read into memory, kept by the process
// and emptied after each archive: a directory made in the file area and
// removed again for every archive costs the file system more than the
// archiver's whole run. It belongs to the process that made it; a helper
// forked later makes its own.
class KeptScratch {
 public:
  // Made in the current directory on first use; "" when it cannot be made.
  const std::string& path() {
    if (owner_ != getpid() || path_.empty()) {
      path_.clear();
      owner_ = getpid();
      std::string pattern = "./.naro-XXXXXX";
      if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
      if (!registered_) atexit([] { kept_scratch().release(); });
      registered_ = true;
    }
    return path_;
  }

  // Ready for the next archive. A directory that does not empty is given up,
  // so that nothing left in it is ever taken for the next description.
  void empty() {
    if (!empty_directory(path_)) release();
  }

  void release() {
    if (owner_ == getpid() && !path_.empty()) remove_tree(path_);
    path_.clear();
    owner_ = 0;
  }

  static KeptScratch& kept_scratch() {
    static KeptScratch kept;
    return kept;
  }

 private:
  std::string path_;
  pid_t owner_ = 0;
  bool registered_ = false;
};

bool is_single_regular_file(const std::string& path) {
  struct stat st;
  // A hard link would tie the description to a file outside the scratch dir.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// The name of the description an archiver left in `dir`: FILE_ID.DIZ itself if
// it is there, else the first other spelling of it in byte order; "" if none.
std::string find_extracted(const std::string& dir) {
  std::string found;
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return found;
  while (struct dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (!is_description_name(name.c_str())) continue;
    if (!is_single_regular_file(dir + "/" + name)) continue;
    if (found.empty() || name == DESCRIPTION_NAME ||
        (found != DESCRIPTION_NAME && name < found)) {
      found = name;
    }
  }
  closedir(stream);
  return found;
}

// Moves the description an archiver left in the scratch dir into place.
ArchiveResult take_extracted(const std::string& scratchDir, const std::string& targetDir) {
  std::string name = find_extracted(scratchDir);
  if (name.empty()) return ArchiveResult::NOT_FOUND;
  std::string from = scratchDir + "/" + name;
  // The member's own mode (read-only, no permissions at all, set-user-ID) is
  // no business of a description file.
  if (chmod(from.c_str(), new_file_mode()) != 0) return ArchiveResult::WRITE_FAILED;
  std::string to = targetDir + DESCRIPTION_NAME;
  if (rename(from.c_str(), to.c_str()) != 0) return ArchiveResult::WRITE_FAILED;
  return ArchiveResult::EXTRACTED;
}

// Reads the description an archiver left in the scratch dir into `bytes`.
ArchiveResult read_extracted(const std::string& scratchDir, std::string& bytes) {
  std::string name = find_extracted(scratchDir);
  if (name.empty()) return ArchiveResult::NOT_FOUND;
  int fd = open((scratchDir + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ArchiveResult::NOT_FOUND;
  LimitedSink holder(bytes, HOLD_LIMIT);
  char block[16384];
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) > 0 && !holder.overflowed())
    holder.write(block, static_cast<size_t>(got));
  close(fd);
  if (holder.overflowed()) return ArchiveResult::NEEDS_FILE;
  return got < 0 ? ArchiveResult::NOT_FOUND : ArchiveResult::EXTRACTED;
}

// The archive's path as seen from any working directory.
std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return "";
  std::string result = std::string(cwd) + "/" + path;
  free(cwd);
  return result;
}

}  // namespace

DescriptionWriter::DescriptionWriter(const std::string& targetDir)
    : path_(targetDir + DESCRIPTION_NAME) {}

DescriptionWriter::~DescriptionWriter() {
  if (fd_ >= 0) close(fd_);
}

void DescriptionWriter::write(const void* data, size_t size) {
  if (failed_) return;
  const char* bytes = static_cast<const char*>(data);
  if (fd_ < 0 && held_.size() + size <= HOLD_LIMIT) {
    held_.append(bytes, size);
    return;
  }
  if (fd_ < 0 && !open_target()) return;
  write_out(held_.data(), held_.size());
  held_.clear();
  write_out(bytes, size);
}

ArchiveResult DescriptionWriter::finish() {
  if (!failed_ && fd_ < 0) open_target();
  write_out(held_.data(), held_.size());
  held_.clear();
  if (fd_ >= 0) {
    if (close(fd_) != 0) failed_ = true;
    fd_ = -1;
  }
  return failed_ ? ArchiveResult::WRITE_FAILED : ArchiveResult::EXTRACTED;
}

void DescriptionWriter::discard() {
  held_.clear();
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlink(path_.c_str());
}

bool DescriptionWriter::open_target() {
  for (int attempt = 0; attempt < CREATE_ATTEMPTS && fd_ < 0; ++attempt) {
    unlink(path_.c_str());
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) failed_ = true;
  return fd_ >= 0;
}

void DescriptionWriter::write_out(const char* data, size_t size) {
  while (size > 0 && !failed_) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

ScratchDir::ScratchDir(const std::string& targetDir) {
  std::string pattern = (targetDir.empty() ? std::string("./") : targetDir) + ".naro-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (ok()) remove_tree(path_);
}

ArchiveResult extract_with_program(const std::string& archivePath,
                                   const std::string& targetDir,
                                   const std::string& linkName,
                                   const std::vector<std::string>& args,
                                   const std::vector<std::string>& unsetEnv,
                                   std::string* bytes) {
  ProcessOptions options;
  options.program = find_program(args[0]);
  if (options.program.empty()) return ArchiveResult::CANNOT_RUN;
  std::string archive = absolute_path(archivePath);
  if (archive.empty()) return ArchiveResult::NOT_FOUND;
  // A description read into memory needs no directory of its own.
  const bool kept = bytes != nullptr && targetDir.empty();
  std::optional<ScratchDir> scratch;
  if (!kept) scratch.emplace(targetDir);
  const std::string dir = kept ? KeptScratch::kept_scratch().path() : scratch->path();
  if (dir.empty()) return ArchiveResult::WRITE_FAILED;
  ArchiveResult result = ArchiveResult::WRITE_FAILED;
  options.workingDir = dir;
  options.unsetEnv = unsetEnv;
  if (symlink(archive.c_str(), (dir + "/" + linkName).c_str()) == 0) {
    // The exit status says little (arj exits 1 when nothing matched, and
    // removes a member that failed its check itself): what the program left
    // is the result.
    if (!run_program(args, options).started)
      result = ArchiveResult::CANNOT_RUN;
    else
      result = bytes != nullptr ? read_extracted(dir, *bytes) : take_extracted(dir, targetDir);
  }
  if (kept) KeptScratch::kept_scratch().empty();
  return result;
}

void release_scratch() { KeptScratch::kept_scratch().release(); }

}  // namespace platform
