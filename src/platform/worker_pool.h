// Helpers that describe files ahead of their turn. The batch run talks to them
// through WorkerPool, so that its look-ahead can be tested with a fake pool;
// ProcessPool is the real one, with helper processes forked from this one.
//
// Each worker is sent task numbers and answers each with a string of bytes, in
// the order it was sent them. They are processes rather than threads because
// the C library serialises much of what the work calls on one lock (every
// conversion of a local time takes the time zone lock, and an archive has a
// date for every member), and a process has a C library of its own.
#ifndef NARO_PLATFORM_WORKER_POOL_H_
#define NARO_PLATFORM_WORKER_POOL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace naro::platform {

class WorkerPool {
 public:
  struct Event {
    size_t worker = 0;
    // The worker is gone: it answers nothing more, not even the task it was
    // on.
    bool ended = false;
    // Otherwise its answer to the oldest task it was sent and has not
    // answered.
    uint64_t task = 0;
    std::string bytes;
  };
  enum class Waited { EVENT, NONE_LEFT, INTERRUPTED, TIMED_OUT };
  static constexpr size_t ANY = SIZE_MAX;

  virtual ~WorkerPool() = default;
  // How many workers were started; a worker keeps its number when it ends.
  virtual size_t size() const = 0;
  // Sends tasks to a worker; false when it is gone.
  virtual bool send(size_t worker, const std::vector<uint64_t>& tasks) = 0;
  // Waits for the next event from `only` (or from any worker), for up to
  // `timeoutMs` (< 0: for as long as it takes). NONE_LEFT when the worker
  // asked for, or every worker, is gone.
  virtual Waited wait(Event& event, size_t only = ANY, int timeoutMs = -1) = 0;
};

// Helper processes. A helper ends when its task pipe closes, or when an
// interrupt reaches it; it never returns into the caller's code and never
// runs exit handlers: it shares the parent's unwritten buffers.
//
// Helpers are watched: one that has tasks and stays silent past the answer
// limit (a helper says it is alive whenever it starts a program, and the
// programs have a time limit of their own), or that stays stopped (SIGSTOP),
// is killed and reported as gone. So is one that does not end when told to:
// nothing waits for a helper for ever.
class ProcessPool : public WorkerPool {
 public:
  using Task = std::function<std::string(uint64_t task)>;

  // What a helper is given on top of its programs' time limit before it is
  // taken for hung.
  static constexpr int ANSWER_MARGIN_MS = 10 * 1000;

  // Forks up to `workers` helpers that run `start` first (to confine
  // themselves, say), answer tasks with `task`, and run `finish` before they
  // end. A helper with tasks in hand that sends nothing for `answerLimitMs`
  // is killed. A task that runs out of memory (std::bad_alloc) ends its
  // helper. An answer longer than `resultLimit` is not taken: its helper is
  // taken for gone.
  ProcessPool(unsigned workers, const Task& task, const std::function<void()>& finish,
              const std::function<void()>& start = {},
              int answerLimitMs = ARCHIVER_TIME_LIMIT_MS + ANSWER_MARGIN_MS,
              size_t resultLimit = SIZE_MAX);
  ~ProcessPool() override;
  ProcessPool(const ProcessPool&) = delete;
  ProcessPool& operator=(const ProcessPool&) = delete;

  size_t size() const override { return workers_.size(); }
  bool send(size_t worker, const std::vector<uint64_t>& tasks) override;
  Waited wait(Event& event, size_t only = ANY, int timeoutMs = -1) override;
  // Closes the pipes (and, after an interrupt, hands it on to the helpers) and
  // waits for every helper to end, for up to the answer limit; one that is
  // stopped, or still there then, is killed.
  void stop();

 private:
  struct Worker {
    int pid = -1;
    int tasks = -1;
    int results = -1;
    std::string pending;  // bytes read and not yet handed out
    size_t used = 0;      // how many of them have been handed out
    // A large result, read into a buffer of its own as it comes; empty when
    // there is none.
    std::string frame;
    uint64_t frameTask = 0;
    size_t frameHave = 0;
    // A large result's head is in, and it waits for another's to be read.
    bool heldBack = false;
    size_t unanswered = 0;  // tasks sent and not answered yet
    int64_t heardMs = 0;    // when it last sent something, or was given work
    int64_t stoppedMs = 0;  // when it was first seen stopped; 0: it was not
    bool killed = false;
  };
  bool may_receive(size_t index, size_t only) const;
  bool take_result(size_t index, Event& event, size_t only);
  void end_worker(size_t index);
  void watch();
  bool stopped_too_long(Worker& worker, int64_t now);

  size_t resultLimit_;
  std::vector<Worker> workers_;
  int answerLimitMs_;
  int64_t watchedMs_ = 0;  // when the helpers were last looked at
  // Where the next look for a helper with results to read starts.
  size_t nextRead_ = 0;
};

// In a helper, the results it holds for a later write go out to the scan
// before work that may take long: with `always` (a program is about to
// start) at once, else once the task at hand has run for a while. A helper
// installs it as its hook of slow work (slow_work.h), which every read of a
// file and every program start calls. Outside a helper, and with nothing
// held, it does nothing.
void hand_on_held_results(bool always = false);

}  // namespace naro::platform

#endif  // NARO_PLATFORM_WORKER_POOL_H_
