// Putting an extracted FILE_ID.DIZ into place. Nothing is ever written but the
// file of that name in the target directory and the archivers' scratch
// directories: a member decoded in-process is written under the name after
// whatever stood there is unlinked, and a file an external archiver made is
// renamed over it. Either way a symbolic link named FILE_ID.DIZ is replaced,
// never followed. The external archivers are run here too, in a scratch
// directory of their own.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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

void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  // A program may have left a directory we may not read or write.
  chmod(path.c_str(), 0700);
  if (DIR* dir = opendir(path.c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      remove_tree(path + "/" + entry->d_name);
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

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
  if (find_program(args[0]).empty()) return ArchiveResult::CANNOT_RUN;
  std::string archive = absolute_path(archivePath);
  if (archive.empty()) return ArchiveResult::NOT_FOUND;
  ScratchDir scratch(targetDir);
  if (!scratch.ok()) return ArchiveResult::WRITE_FAILED;
  if (symlink(archive.c_str(), (scratch.path() + "/" + linkName).c_str()) != 0)
    return ArchiveResult::WRITE_FAILED;
  ProcessOptions options;
  options.workingDir = scratch.path();
  options.unsetEnv = unsetEnv;
  if (!run_program(args, options).started) return ArchiveResult::CANNOT_RUN;
  // The exit status says little (arj exits 1 when nothing matched, and removes
  // a member that failed its check itself): what the program left is the result.
  return bytes != nullptr ? read_extracted(scratch.path(), *bytes)
                          : take_extracted(scratch.path(), targetDir);
}

}  // namespace platform
