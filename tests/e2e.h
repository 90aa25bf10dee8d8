// End-to-end harness: runs the built naro in a fresh temporary directory with
// chosen files, a chosen program location (for the tag file beside it) and a
// chosen PATH, and hands back its status and both streams as bytes. The child
// runs in a session of its own, so it has no controlling terminal and nothing
// is drawn.
#ifndef NARO_TESTS_E2E_H_
#define NARO_TESTS_E2E_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "fixtures.h"

namespace e2e {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  // On a pseudo-terminal: everything the terminal received, and when each
  // piece arrived (milliseconds since the start, the end of the piece in
  // `terminal`).
  std::string terminal;
  std::vector<std::pair<int64_t, size_t>> arrivals;
  // With RunOptions::measurePeak: the peak resident memory of the largest
  // process of the run (naro, its helpers and the programs they started), in
  // KiB.
  long peakKiB = 0;
};

struct RunOptions {
  std::string cwd;         // relative to the workspace; "" is its top
  std::string program;     // absolute path of the naro to run; "" is the built one
  bool replacePath = false;
  std::string path;        // PATH for the child when replacePath
  // Further variables. The child's environment is the caller's without its
  // terminal and locale settings: TERM=xterm, no NO_COLOR, LC_ALL=C.
  std::map<std::string, std::string> environment;
  // Runs the child on a pseudo-terminal of 80x25 that is its controlling
  // terminal and its standard output and error; `out` then holds everything
  // the terminal received and `err` is empty.
  bool terminal = false;
  int terminalColumns = 80;
  // With `terminal`: standard output and error go to files (`out`, `err`),
  // and the terminal is only the controlling one.
  bool streamsRedirected = false;
  // With `streamsRedirected`: the child runs in a process group of its own in
  // the background, with tostop set on the terminal (`stty tostop; naro &`).
  // Stopped by the terminal, it is killed and the status is 99.
  bool background = false;
  // Runs the child on one CPU, where it describes every file itself.
  bool oneCpu = false;
  // Measures the run's peak memory (RunResult::peakKiB).
  bool measurePeak = false;
  // Standard streams the child starts with closed (0, 1, 2).
  std::vector<int> closedStreams;
  // Runs the child as an ordinary user, for whom permissions hold: as it is
  // when the tests do not run as root, else as nobody (the workspace is then
  // given to nobody first), or where nobody cannot reach the program, as
  // root without the capabilities that override permissions. See
  // ordinary_user_available().
  bool ordinaryUser = false;
  // The child's limit on open descriptors (ulimit -n), when above 0.
  int openFileLimit = 0;
  // The child's limit on its address space in bytes (ulimit -v), when above
  // 0. A sanitized program cannot run under one: the sanitizers reserve
  // terabytes of address space as they start.
  size_t addressSpaceLimit = 0;
  // The child's limit on the size of a file it writes, in bytes (ulimit -f),
  // when above 0.
  long long fileSizeLimit = 0;
  // Signals the child starts with ignored: SIGHUP as under nohup, SIGINT and
  // SIGQUIT as a shell starts a command in the background.
  std::vector<int> ignoredSignals;
  // Standard streams (1, 2) the child starts with as a pipe nobody reads.
  std::vector<int> brokenPipeStreams;
  // Called with the child's process id while it runs (not on a terminal).
  std::function<void(int pid)> whileRunning;
};

// The uid an ordinary-user run takes when the tests run as root.
constexpr unsigned ORDINARY_UID = 65534;

// Whether a run with ordinaryUser can be had here: always when the tests do
// not run as root, else when nobody may run the built program or root may
// give up its override of permissions.
bool ordinary_user_available();

// Whether the program was built with the sanitizers (as the tests were), whose
// own checks open descriptors: a run with almost none to spare then fails in
// them, not in naro. The unit tests cover those paths there.
constexpr bool program_is_sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::string& root() const { return root_; }
  // The child's $TMPDIR, a directory beside the workspace: what the runs
  // leave there can be looked at.
  const std::string& temp_dir() const { return temp_; }
  std::string path(const std::string& relative) const;

  void write(const std::string& relative, std::string_view bytes) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  void make_dir(const std::string& relative) const;
  // Sets the modification time (seconds since the epoch, local time of the
  // test process applies to the listing's date).
  void set_mtime(const std::string& relative, long long seconds) const;
  // Names of the entries of a directory, sorted.
  std::vector<std::string> list(const std::string& relative = "") const;

  // Puts a copy of the built program at `relative` and returns its absolute
  // path; its tag file is the same path with ".TAG" appended (or the last
  // three letters of a DOS-style name replaced).
  std::string install_program(const std::string& relative) const;

  RunResult run(const std::vector<std::string>& arguments, const RunOptions& options = {}) const;

  // A batch run as on a board: the program installed at `programPath` with
  // the tag file `tag` beside it, run in the directory "area" (made here) in
  // UTC.
  RunOptions board(const std::string& programPath, const std::string& tag) const;

 private:
  // Holds the area (`root_`), the child's $TMPDIR and what the runs leave
  // beside them, and takes all of it away.
  fixtures::TempDir own_;
  std::string root_;
  std::string temp_;
};

// The built program.
std::string built_program();

// A run in the workspace's "area" in UTC, with its directory "tools" first on
// PATH and then the system's, and AREA naming the area for the stand-ins
// there.
RunOptions in_area(const Workspace& work);

// An executable shell script "tools/NAME" of the workspace that runs
// `script`: a stand-in for a program naro starts.
void tool(const Workspace& work, const std::string& name, const std::string& script);

}  // namespace e2e

#endif  // NARO_TESTS_E2E_H_
