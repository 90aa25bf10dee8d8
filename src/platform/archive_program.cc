// The archiver programs: run in the scratch directory, with the archive linked
// in under a plain name and a file-size limit just above the cap, and what
// they leave (or print) read back into memory. A description from a program is
// only ever a regular file of its own in the scratch directory: a link, or a
// file with another name linked to it, is not taken.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/archive_internal.h"
#include "platform/process.h"
#include "platform/scratch.h"

namespace platform {

namespace {

bool is_single_regular_file(const std::string& path) {
  struct stat st;
  // A hard link would tie the description to a file outside the scratch dir.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// The name of the description a program left in `dir`: FILE_ID.DIZ itself if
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

ArchiveStatus read_extracted(const std::string& path, std::string& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ArchiveStatus::NOT_FOUND;
  CappedSink holder(bytes);
  char block[16384];
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    holder.write(block, static_cast<size_t>(got));
    if (holder.over()) break;
  }
  close(fd);
  if (got != 0 || holder.over()) {
    bytes.clear();
    return ArchiveStatus::NOT_FOUND;
  }
  return ArchiveStatus::FOUND;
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

// Links the archive into the scratch directory; "" when that cannot be done.
std::string prepare(const std::string& archivePath, ScratchArea& scratch,
                    const std::string& linkName) {
  const std::string archive = absolute_path(archivePath);
  const std::string& dir = scratch.path();
  if (archive.empty() || dir.empty()) return "";
  if (symlink(archive.c_str(), (dir + "/" + linkName).c_str()) != 0) return "";
  return dir;
}

// How an archiver program runs: found on PATH, in the scratch directory with
// the archive linked in, with a file-size limit one byte over the cap (which
// tells a description that is too large). False when it cannot be called.
bool program_options(const std::string& archivePath, ScratchArea& scratch,
                     const std::string& linkName, const std::vector<std::string>& args,
                     const std::vector<std::string>& unsetEnv, ProcessOptions& options) {
  options.program = find_program(args[0]);
  if (options.program.empty()) return false;
  // Without a working directory of its own the program cannot be called.
  options.workingDir = prepare(archivePath, scratch, linkName);
  if (options.workingDir.empty()) return false;
  options.unsetEnv = unsetEnv;
  options.fileSizeLimit = DESCRIPTION_CAP + 1;
  return true;
}

}  // namespace

ArchiveStatus extract_with_program(const std::string& archivePath, ScratchArea& scratch,
                                   const std::string& linkName,
                                   const std::vector<std::string>& args,
                                   const std::vector<std::string>& unsetEnv,
                                   std::string& bytes) {
  ProcessOptions options;
  if (!program_options(archivePath, scratch, linkName, args, unsetEnv, options))
    return ArchiveStatus::CANNOT_RUN;
  ArchiveStatus status = ArchiveStatus::CANNOT_RUN;
  // The exit status says little (an extractor may exit 1 when nothing
  // matched, and remove a member that failed its check itself): what the
  // program left is the result.
  ProcessResult run = run_program(args, options);
  if (run.started && !run.interrupted) {
    std::string name = find_extracted(options.workingDir);
    status = name.empty() ? ArchiveStatus::NOT_FOUND
                          : read_extracted(options.workingDir + "/" + name, bytes);
  }
  scratch.empty();
  return status;
}

ArchiveStatus print_with_program(const std::string& archivePath, ScratchArea& scratch,
                                 const std::string& linkName,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::string>& unsetEnv, std::string& bytes) {
  ProcessOptions options;
  if (!program_options(archivePath, scratch, linkName, args, unsetEnv, options))
    return ArchiveStatus::CANNOT_RUN;
  options.captureLimit = DESCRIPTION_CAP;
  ProcessResult run = run_program(args, options);
  scratch.empty();
  if (!run.started) return ArchiveStatus::CANNOT_RUN;
  bytes.swap(run.output);
  // A bad CRC, a damaged member or an interrupt: whatever was printed is not
  // the description.
  if (run.interrupted || run.outputCut || run.exitStatus != 0) {
    bytes.clear();
    return ArchiveStatus::NOT_FOUND;
  }
  return ArchiveStatus::FOUND;
}

}  // namespace platform
