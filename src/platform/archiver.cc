// The archiver programs: run in the scratch directory, with the archive linked
// in under a plain name and a file-size limit just above the cap, and what
// they leave (or print) read back into memory. A description from a program is
// only ever a regular file of its own in the scratch directory: a link, or a
// file with another name linked to it, is not taken; and only from a program
// that ended by itself with a status that says it succeeded.
//
// The link leads to the archive's open descriptor, which the program is given
// (/proc/self/fd/3 in the program): it is the file that was classified, and
// it is reached the same way however long the current directory's path is.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/archiver.h"
#include "platform/byte_sink.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/scratch.h"

namespace naro::platform {

namespace {

bool is_single_regular_file(const std::string& path) {
  struct stat st;
  // A hard link would tie the description to a file outside the scratch dir.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// opendir or open, tried once more when a resource ran out.
template <typename Open>
auto open_retrying(Open open, bool failed(decltype(open())), int& resourceError) {
  decltype(open()) opened{};
  with_one_retry([&] {
    opened = open();
    return failed(opened) ? -1 : 0;
  });
  resourceError = failed(opened) && is_out_of_resources(errno) ? errno : 0;
  return opened;
}

// The name of the description a program left in `dir`: `preferred` itself if
// it is there, else the first other name `wanted` takes in byte order; "" if
// none.
std::string find_extracted(const std::string& dir, bool (*wanted)(const char*),
                           const char* preferred, int& resourceError) {
  std::string found;
  DIR* stream = open_retrying([&] { return opendir(dir.c_str()); },
                              [](DIR* opened) { return opened == nullptr; }, resourceError);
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

// The whole of a file the program left, up to the cap; false when it cannot
// be read or holds more.
bool read_extracted(const std::string& path, size_t cap, std::string& bytes, int& resourceError) {
  int fd = open_retrying(
      [&] { return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); },
      [](int opened) { return opened < 0; }, resourceError);
  if (fd < 0) return false;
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
    return false;
  }
  return true;
}

// A program that could not be set up to run: for want of a resource, or not
// at all.
ArchiverOutcome cannot_run(const ScratchArea& scratch) {
  ArchiverOutcome outcome;
  outcome.resourceError = scratch.resource_error();
  return outcome;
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

// Whether /proc shows this process's descriptor `fd`, as it shows every
// other: once seen, that is known for the rest of the process's life.
bool proc_shows_descriptors(int fd) {
  static pid_t seenBy = 0;
  if (seenBy == getpid()) return true;
  if (access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) != 0) return false;
  seenBy = getpid();
  return true;
}

// Links the archive into the scratch directory; "" when that cannot be done.
// The link leads to the descriptor the program is given where /proc shows
// it, else to the archive's absolute path.
std::string prepare(InputFile& archive, const std::string& archivePath, ScratchArea& scratch,
                    const std::string& linkName) {
  const std::string& dir = scratch.path();
  if (dir.empty()) return "";
  const std::string target = proc_shows_descriptors(archive.descriptor())
                                 ? "/proc/self/fd/" + std::to_string(PASSED_DESCRIPTOR)
                                 : absolute_path(archivePath);
  if (target.empty()) return "";
  if (symlink(target.c_str(), (dir + "/" + linkName).c_str()) != 0) return "";
  return dir;
}

// How an archiver program runs: found on PATH, in the scratch directory with
// the archive linked in, with a file-size limit one byte over the cap (which
// tells a description that is too large). False when it cannot be called.
bool program_options(InputFile& archive, const std::string& archivePath, ScratchArea& scratch,
                     const ArchiverRun& run, ProcessOptions& options) {
  if (run.args.empty()) return false;
  options.program = run.program.empty() ? find_program(run.args[0]) : run.program;
  if (options.program.empty()) return false;
  // Without a working directory of its own the program cannot be called.
  options.workingDir = prepare(archive, archivePath, scratch, run.linkName);
  if (options.workingDir.empty()) return false;
  options.unsetEnv = run.unsetEnv;
  options.fileSizeLimit = run.cap + 1;
  options.passDescriptor = archive.descriptor();
  options.confinement = scratch.program_confinement();
  options.timeLimitMs = scratch.program_time_limit();
  return true;
}

}  // namespace

ArchiverOutcome run_extracting_program(InputFile& archive, const std::string& archivePath,
                                       ScratchArea& scratch, const ArchiverRun& run,
                                       bool (*wanted)(const char* name), const char* preferred) {
  ProcessOptions options;
  if (!program_options(archive, archivePath, scratch, run, options)) return cannot_run(scratch);
  ProcessResult ran = run_program(run.args, options);
  ArchiverOutcome outcome;
  outcome.started = ran.started;
  outcome.timedOut = ran.timedOut;
  outcome.resourceError = ran.resourceError;
  // A program that failed, was killed or ran out of time may have left half
  // a file: it is not the description.
  if (ran.started && !ran.interrupted && !ran.timedOut && ran.exitStatus >= 0 &&
      ran.exitStatus <= run.highestSuccess) {
    std::string name = find_extracted(options.workingDir, wanted, preferred, outcome.resourceError);
    if (!name.empty())
      outcome.found = read_extracted(options.workingDir + "/" + name, run.cap, outcome.bytes,
                                     outcome.resourceError);
  }
  scratch.empty();
  return outcome;
}

ArchiverOutcome run_extracting_sole_program(InputFile& archive, const std::string& archivePath,
                                            ScratchArea& scratch, const ArchiverRun& run,
                                            bool (*wanted)(const char* name), bool& unsure) {
  unsure = false;
  ProcessOptions options;
  if (!program_options(archive, archivePath, scratch, run, options)) return cannot_run(scratch);
  options.captureLimit = run.printedLimit;
  ProcessResult ran = run_program(run.args, options);
  ArchiverOutcome outcome;
  outcome.started = ran.started;
  outcome.resourceError = ran.resourceError;
  outcome.printed.swap(ran.output);
  const bool final = !ran.started || ran.interrupted || ran.timedOut;
  if (!final && (ran.exitStatus < 0 || ran.exitStatus > run.highestSuccess || ran.outputCut))
    unsure = true;
  if (!final && !unsure) {
    DIR* stream = open_retrying([&] { return opendir(options.workingDir.c_str()); },
                                [](DIR* opened) { return opened == nullptr; },
                                outcome.resourceError);
    std::string found;
    size_t count = 0;
    while (stream != nullptr) {
      struct dirent* entry = readdir(stream);
      if (entry == nullptr) break;
      if (!wanted(entry->d_name)) continue;
      found = entry->d_name;
      ++count;
      if (!is_single_regular_file(options.workingDir + "/" + found)) unsure = true;
    }
    if (stream != nullptr) closedir(stream);
    if (count > 1) unsure = true;
    if (count == 1 && !unsure)
      outcome.found = read_extracted(options.workingDir + "/" + found, run.cap, outcome.bytes,
                                     outcome.resourceError);
  }
  scratch.empty();
  if (outcome.resourceError != 0) unsure = false;
  return outcome;
}

ArchiverOutcome run_printing_program(InputFile& archive, const std::string& archivePath,
                                     ScratchArea& scratch, const ArchiverRun& run) {
  ProcessOptions options;
  if (!program_options(archive, archivePath, scratch, run, options)) return cannot_run(scratch);
  options.captureLimit = run.cap;
  options.watchErrors = run.quietWhenSound;
  ProcessResult ran = run_program(run.args, options);
  const bool complained = run.quietWhenSound && ran.wroteErrors;
  scratch.empty();
  ArchiverOutcome outcome;
  outcome.started = ran.started;
  outcome.timedOut = ran.timedOut;
  outcome.resourceError = ran.resourceError;
  // A bad CRC, a damaged member, a kill, the time limit or an interrupt:
  // whatever was printed is not the description.
  if (ran.started && !ran.interrupted && !ran.timedOut && !ran.outputCut && ran.exitStatus >= 0 &&
      ran.exitStatus <= run.highestSuccess && !complained) {
    outcome.found = true;
    outcome.bytes.swap(ran.output);
  }
  return outcome;
}

}  // namespace naro::platform
