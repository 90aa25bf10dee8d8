// Starting the external archivers. A program is looked up on PATH here rather
// than by the C library, so that "could not be started" is known for certain,
// and it is started directly with an argument vector: no shell ever sees a file
// name. The child reads /dev/null and writes to /dev/null (or, when asked, its
// standard output into a pipe that is read here), and it runs in a session of
// its own, without a controlling terminal, so that nothing it does can prompt
// the user or draw on the screen. The session is a process group of its own
// too: when the run ends, however it ends, the whole group is killed, so
// nothing the program started outlives it.
#ifndef NARO_PLATFORM_PROCESS_H_
#define NARO_PLATFORM_PROCESS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/confinement.h"

namespace naro::platform {

// How long an archiver program may run unless told otherwise.
constexpr int ARCHIVER_TIME_LIMIT_MS = 60 * 1000;

struct ProcessOptions {
  // The program's path as find_program gave it, to save looking it up again;
  // "" to look args[0] up.
  std::string program;
  // The child's working directory; "" for ours.
  std::string workingDir;
  // Environment variables taken out of the child's environment (an archiver's
  // default switches, for example).
  std::vector<std::string> unsetEnv;
  // The largest file the child may write, in bytes; 0 for no limit. A child
  // that tries to write more is stopped by the system.
  size_t fileSizeLimit = 0;
  // Reads the child's standard output into ProcessResult::output, up to this
  // many bytes; a child that writes more is stopped there. 0: standard output
  // goes to /dev/null.
  size_t captureLimit = 0;
  // The longest the child may run, in milliseconds: past it, it and every
  // process it started are killed (timedOut).
  int timeLimitMs = ARCHIVER_TIME_LIMIT_MS;
  // A descriptor of ours that the child gets as its descriptor
  // PASSED_DESCRIPTOR (so that /proc/self/fd/3 names it there); -1 for none.
  int passDescriptor = -1;
  // The child's standard error goes into this file, made anew (it must not
  // exist yet); "": to /dev/null. The file-size limit holds for it too.
  std::string errorFile;
  // Instead: the child's standard error goes into a pipe that is read here
  // and thrown away, and ProcessResult::wroteErrors tells whether anything
  // came (for a program that reports trouble only there).
  bool watchErrors = false;
  // Where the child runs confined (see confinement.h); none: as we are.
  std::optional<Confinement> confinement;
};

constexpr int PASSED_DESCRIPTOR = 3;

struct ProcessResult {
  // False when the program was not found on PATH, is not executable, or could
  // not be started in the working directory.
  bool started = false;
  // Not started for want of a resource (descriptors, processes, memory), even
  // after one more try: the system's error. 0 otherwise.
  int resourceError = 0;
  // The exit code; -1 when the program was ended by a signal.
  int exitStatus = -1;
  // An interrupt arrived while the child ran; it was stopped.
  bool interrupted = false;
  // It ran past its time limit and was stopped.
  bool timedOut = false;
  std::string output;
  // The child wrote more than captureLimit bytes.
  bool outputCut = false;
  // With watchErrors: it wrote something on its standard error.
  bool wroteErrors = false;
};

// The path of the executable regular file that `name` stands for: `name` itself
// when it holds a '/', else the first match in the directories of PATH (the
// system's default path when PATH is unset). Empty and relative components of
// PATH are skipped, and the search goes on past them: the current directory
// may be a file area full of uploads. "" when there is none.
std::string find_program(const std::string& name);

// find_program, looked up once in this process for each name and PATH
// (and so in the processes forked from it later, which have its memory): a
// run takes the archiver programs on PATH as they are when it first looks,
// as its confinement does, and an archive of theirs costs no search.
std::string remembered_program(const std::string& name);

// The directories find_program looks in, in order.
std::vector<std::string> program_directories();

// Runs args[0], found by find_program, with args as its argument vector and
// waits for it to end. An interrupt or the time limit stops the child at once.
// The signals that end a run are at their defaults in the child, but for those
// ignored since we started, which it ignores too.
ProcessResult run_program(const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// Gives back a program's output buffer once its bytes have been used (left
// empty): the next run_program here takes its room rather than have memory
// of its own mapped and unmapped again. One that held much is freed.
void recycle_output(std::string& output);

}  // namespace naro::platform

#endif  // NARO_PLATFORM_PROCESS_H_
