// Does for a stand-in archiver what a confined one may not: act on the run
// from outside (signal it, change its file area). The stand-in asks by making
// a file named `ready` in the directory it runs in (its scratch directory,
// under the workspace's $TMPDIR) and waits until the file is gone:
// ASK_OUTSIDE_HAND is the shell code for that. For each request the hand calls
// `act` with the request's number (1 for the first) and the stand-in's
// directory, where `act` may leave it an answer, and then removes `ready`.
#ifndef NARO_TESTS_OUTSIDE_HAND_H_
#define NARO_TESTS_OUTSIDE_HAND_H_

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace e2e {

extern const char ASK_OUTSIDE_HAND[];

class OutsideHand {
 public:
  using Act = std::function<void(int request, const std::string& dir)>;
  OutsideHand(const std::string& tempDir, Act act);
  ~OutsideHand();
  OutsideHand(const OutsideHand&) = delete;
  OutsideHand& operator=(const OutsideHand&) = delete;

  int requests() const { return requests_; }

 private:
  void watch();

  std::string tempDir_;
  Act act_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread watcher_;
};

// The naro that this process started and that is still running (its
// child of that name); -1 when there is none.
pid_t running_naro();
// The same for a naro that `parent` started (a wrapper this process runs).
pid_t running_naro(pid_t parent);

}  // namespace e2e

#endif  // NARO_TESTS_OUTSIDE_HAND_H_
