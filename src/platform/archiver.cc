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

#include "platform/archiver.h"
#include "platform/byte_sink.h"
#include "platform/process.h"
#include "platform/scratch.h"

namespace platform {

namespace {

bool is_single_regular_file(const std::string& path) {
  struct stat st;
  // A hard link would tie the description to a file outside the scratch dir.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// The name of the description a program left in `dir`: `preferred` itself if
// it is there, else the first other name `wanted` takes in byte order; "" if
// none.
std::string find_extracted(const std::string& dir, bool (*wanted)(const char*),
                           const char* preferred) {
  std::string found;
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return found;
  while (struct dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (!wanted(name.c_str())) continue;
    if (!is_single_regular_file(dir + "/" + name)) continue;
    if (found.empty() || name == preferred || (found != preferred && name < found)) {
      found = name;
    }
  }
  closedir(stream);
  return found;
}

ArchiveStatus read_extracted(const std::string& path, size_t cap, std::string& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ArchiveStatus::NOT_FOUND;
  CappedSink holder(bytes, cap);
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
                     const ArchiverRun& run, ProcessOptions& options) {
  if (run.args.empty()) return false;
  options.program = find_program(run.args[0]);
  if (options.program.empty()) return false;
  // Without a working directory of its own the program cannot be called.
  options.workingDir = prepare(archivePath, scratch, run.linkName);
  if (options.workingDir.empty()) return false;
  options.unsetEnv = run.unsetEnv;
  options.fileSizeLimit = run.cap + 1;
  return true;
}

}  // namespace

ArchiveStatus extract_with_program(const std::string& archivePath, ScratchArea& scratch,
                                   const ArchiverRun& run, bool (*wanted)(const char* name),
                                   const char* preferred, std::string& bytes) {
  ProcessOptions options;
  if (!program_options(archivePath, scratch, run, options))
    return ArchiveStatus::CANNOT_RUN;
  ArchiveStatus status = ArchiveStatus::CANNOT_RUN;
  // The exit status says little (an extractor may exit 1 when nothing
  // matched, and remove a member that failed its check itself): what the
  // program left is the result.
  ProcessResult ran = run_program(run.args, options);
  if (ran.started && !ran.interrupted) {
    std::string name = find_extracted(options.workingDir, wanted, preferred);
    status = name.empty() ? ArchiveStatus::NOT_FOUND
                          : read_extracted(options.workingDir + "/" + name, run.cap, bytes);
  }
  scratch.empty();
  return status;
}

ArchiveStatus print_with_program(const std::string& archivePath, ScratchArea& scratch,
                                 const ArchiverRun& run, std::string& bytes) {
  ProcessOptions options;
  if (!program_options(archivePath, scratch, run, options)) return ArchiveStatus::CANNOT_RUN;
  options.captureLimit = run.cap;
  ProcessResult ran = run_program(run.args, options);
  scratch.empty();
  if (!ran.started) return ArchiveStatus::CANNOT_RUN;
  bytes.swap(ran.output);
  // A bad CRC, a damaged member or an interrupt: whatever was printed is not
  // the description.
  if (ran.interrupted || ran.outputCut || ran.exitStatus != 0) {
    bytes.clear();
    return ArchiveStatus::NOT_FOUND;
  }
  return ArchiveStatus::FOUND;
}

}  // namespace platform
