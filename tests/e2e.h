// End-to-end harness: runs the built naro in a fresh temporary directory with
// chosen files, a chosen program location (for the tag file beside it) and a
// chosen PATH, and hands back its status and both streams as bytes. The child
// runs in a session of its own, so it has no controlling terminal and nothing
// is drawn.
#ifndef NARO_TESTS_E2E_H_
#define NARO_TESTS_E2E_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;         // relative to the workspace; "" is its top
  int cwdFd = -1;          // else an open directory, which may lie deeper than PATH_MAX
  std::string program;     // absolute path of the naro to run; "" is the built one
  bool replacePath = false;
  std::string path;        // PATH for the child when replacePath
  std::map<std::string, std::string> environment;  // further variables
  // Runs the child on a pseudo-terminal of 80x25 that is its controlling
  // terminal and its standard output and error; `out` then holds everything
  // the terminal received and `err` is empty.
  bool terminal = false;
  // Runs the child on one CPU, where it describes every file itself.
  bool oneCpu = false;
  // Standard streams the child starts with closed (0, 1, 2).
  std::vector<int> closedStreams;
};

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

 private:
  std::string root_;
  std::string temp_;
};

// The built program.
std::string built_program();

}  // namespace e2e

#endif  // NARO_TESTS_E2E_H_
