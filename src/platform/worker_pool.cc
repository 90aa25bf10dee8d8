#include "platform/worker_pool.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/interrupts.h"
#include "platform/program_keeper.h"
#include "platform/slow_work.h"

namespace naro::platform {

namespace {

// A result on the wire: task number (8 bytes), length (8), bytes. The length
// is as wide as any size, so that none can wrap.
constexpr size_t FRAME_HEAD = 16;
// The task number of a frame that answers no task: the helper is at work
// (it is about to start a program, which may take as long as its limit).
constexpr uint64_t ALIVE = UINT64_MAX;

// How often the helpers are looked at while the scan waits, and how long one
// may be seen stopped before it is taken for stopped for good (a job stopped
// and continued from the terminal wakes up one process at a time).
constexpr int WATCH_TICK_MS = 100;
constexpr int STOPPED_FOR_MS = 500;
// Far longer than this since the last look, and this process was itself
// stopped or busy: the helpers' silence is counted from now.
constexpr int WATCH_GAP_MS = 2000;

bool write_all(int fd, const void* data, size_t size, bool socket = false) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t put = socket ? ::send(fd, bytes, size, MSG_NOSIGNAL) : write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Writes the pieces one after another, in as few calls as the pipe takes.
bool write_all(int fd, iovec* pieces, int count) {
  for (;;) {
    while (count > 0 && pieces->iov_len == 0) {
      ++pieces;
      --count;
    }
    if (count == 0) return true;
    ssize_t put = writev(fd, pieces, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    size_t left = static_cast<size_t>(put);
    while (count > 0 && pieces->iov_len <= left) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (left > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
}

[[noreturn]] void end_helper(const std::function<void()>& finish) {
  // Clearing up takes next to no memory; should even that not be had, the
  // run's own process clears up after the helper when it ends.
  try {
    if (finish) finish();
  } catch (const std::bad_alloc&) {
  }
  _exit(0);
}

// Reads the next task numbers; false at the end of the pipe or on an
// interrupt.
bool read_tasks(int fd, std::vector<uint64_t>& tasks) {
  tasks.clear();
  uint64_t numbers[PIPE_BUF / sizeof(uint64_t)];
  size_t have = 0;
  for (;;) {
    pollfd watched = {fd, POLLIN, 0};
    if (wait_for(&watched, 1, -1) < 0) {
      if (errno == EINTR && caught_signal() != 0) return false;
      continue;
    }
    ssize_t got = read(fd, reinterpret_cast<char*>(numbers) + have, sizeof numbers - have);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
    // Numbers go into the pipe whole, at most a pipe's atomic write at a time.
    if (have % sizeof(uint64_t) != 0) continue;
    tasks.assign(numbers, numbers + have / sizeof(uint64_t));
    return true;
  }
}

// Results held by a helper are written once they reach this many bytes,
// whatever comes next: a write of a quarter of a pipe seldom has to wait for
// the scan to empty it, and the saving of batching is in small results.
constexpr size_t HELD_MAX = 16384;

// How long a helper at work stays silent at most, when it reads or starts a
// program: far below the answer limit of any pool.
constexpr int64_t ALIVE_EVERY_NS = 100'000'000;

// How long a task may run before the results held in front of it go out:
// far below a frame of the progress line, far above what a run of small
// files takes.
constexpr int64_t HELD_FOR_NS = 250'000;

// Results go back many to a write, as tasks come, without holding up the
// scan. The scan takes the files in order and presents each at its turn, so
// a helper holds its finished results only while the task it starts next is
// the very next file, and only while that task is quick: the results go out
// as soon as it has run for HELD_FOR_NS (it looks at every read of a file)
// or starts a program, which may take long. Before any other task (the files
// in between are other helpers', and the scan may reach them while this one
// is still busy), before waiting for more tasks, and once HELD_MAX bytes are
// held, everything held is written. Files are dealt out in runs of a few, so
// a run of small files goes back in one write. A helper that dies loses what
// it held; the scan then deals with those files as with the others it had
// not answered.
struct Held {
  int results = -1;      // the helper's result pipe; -1 outside a helper
  std::string frames;    // results not yet written
  int64_t taskStart = 0; // when the task at hand began
  int64_t writtenAt = 0; // when the scan last heard from this helper
  bool broken = false;   // a write failed: the scan is gone
};
Held held;

int64_t now_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int64_t now_ms() { return now_ns() / 1'000'000; }

void append_frame(std::string& frames, uint64_t number, const std::string& bytes) {
  const uint64_t length = bytes.size();
  const size_t at = frames.size();
  frames.resize(at + FRAME_HEAD);
  std::memcpy(frames.data() + at, &number, 8);
  std::memcpy(frames.data() + at + 8, &length, 8);
  frames += bytes;
}

// True when a write of `size` bytes into the pipe would not have to wait for
// the scan to read it.
bool has_room(int pipe, size_t size) {
  int queued = 0;
  const int capacity = fcntl(pipe, F_GETPIPE_SZ);
  return capacity > 0 && ioctl(pipe, FIONREAD, &queued) == 0 &&
         static_cast<size_t>(queued) + size <= static_cast<size_t>(capacity);
}

// Writes what is held, then the result `head` and `bytes` if given.
void write_held(char* head = nullptr, std::string* bytes = nullptr) {
  iovec pieces[] = {{held.frames.data(), held.frames.size()},
                    {head, head != nullptr ? FRAME_HEAD : 0},
                    {bytes != nullptr ? bytes->data() : nullptr,
                     bytes != nullptr ? bytes->size() : 0}};
  if (!held.broken && !write_all(held.results, pieces, 3)) held.broken = true;
  held.frames.clear();
  held.writtenAt = now_ns();
}

bool hold_results(const std::vector<uint64_t>& numbers, size_t done, size_t heldBytes) {
  return done + 1 < numbers.size() && numbers[done + 1] == numbers[done] + 1 &&
         heldBytes < HELD_MAX;
}

[[noreturn]] void serve(int tasks, int results, const ProcessPool::Task& task,
                        const std::function<void()>& finish) {
  std::vector<uint64_t> numbers;
  held.results = results;
  held.writtenAt = now_ns();
  // Reads and program starts in the tasks hand on what is held first.
  on_slow_work(hand_on_held_results);
  std::string& frames = held.frames;
  // Held results (and a word that it is alive) never outgrow this, so that
  // holding one never fails half-way.
  frames.reserve(HELD_MAX + FRAME_HEAD);
  while (read_tasks(tasks, numbers)) {
    for (size_t done = 0; done < numbers.size(); ++done) {
      const uint64_t number = numbers[done];
      if (!frames.empty()) held.taskStart = now_ns();
      std::string bytes = task(number);
      if (caught_signal() != 0) end_helper(finish);
      const uint64_t length = bytes.size();
      char head[FRAME_HEAD];
      std::memcpy(head, &number, 8);
      std::memcpy(head + 8, &length, 8);
      // Only small results are held; a large one goes out from its own
      // buffer, after what is held.
      if (hold_results(numbers, done, frames.size() + FRAME_HEAD + bytes.size())) {
        frames.append(head, FRAME_HEAD);
        frames += bytes;
        continue;
      }
      write_held(head, &bytes);
      if (held.broken) end_helper(finish);
    }
  }
  end_helper(finish);
}

// The signal that has a helper stop what it is doing and clear up: one it
// catches as an interrupt (it ignores SIGPIPE, and those ignored since the
// start stay ignored).
int helper_stop_signal() {
  if (!ignored_from_start(SIGTERM)) return SIGTERM;
  for (int signal : ENDING_SIGNALS)
    if (signal != SIGPIPE && !ignored_from_start(signal)) return signal;
  return SIGKILL;
}

}  // namespace

void hand_on_held_results(bool always) {
  if (held.results < 0) return;
  const int64_t now = now_ns();
  // Before a program starts, and now and then during long work (a read of a
  // huge file), the scan hears that this helper is at work, when that costs
  // it no wait: a full pipe says as much.
  if ((always || now - held.writtenAt >= ALIVE_EVERY_NS) &&
      (!held.frames.empty() || has_room(held.results, FRAME_HEAD))) {
    append_frame(held.frames, ALIVE, "");
    write_held();
    return;
  }
  if (held.frames.empty()) return;
  if (!always && now - held.taskStart < HELD_FOR_NS) return;
  write_held();
}

ProcessPool::ProcessPool(unsigned workers, const Task& task, const std::function<void()>& finish,
                         const std::function<void()>& start, int answerLimitMs,
                         size_t resultLimit)
    : resultLimit_(resultLimit), answerLimitMs_(answerLimitMs) {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    // Tasks go through a socket, so that a task sent to a helper that has
    // just died fails rather than ending this process with SIGPIPE.
    int taskPipe[2], resultPipe[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, taskPipe) != 0) break;
    if (pipe2(resultPipe, O_CLOEXEC) != 0) {
      close(taskPipe[0]);
      close(taskPipe[1]);
      break;
    }
    // Its archivers are started by a keeper of its own, made before any
    // filter of ours.
    const int keeperSocket = keeper_for_child();
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      renew_after_fork();
      adopt_keeper(keeperSocket);
      // The scan's end, even by SIGKILL, is an interrupt to it; one that came
      // before it asked ends it now.
      if (prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0) != 0 || getppid() != parent) _exit(0);
      close(taskPipe[1]);
      close(resultPipe[0]);
      // The other helpers' pipes are the parent's.
      for (const Worker& other : workers_) {
        close(other.tasks);
        close(other.results);
      }
      // A helper whose scan has gone learns it from a failed write, and still
      // clears up after itself.
      signal(SIGPIPE, SIG_IGN);
      try {
        if (start) start();
        serve(taskPipe[0], resultPipe[1], task, finish);
      } catch (const std::bad_alloc&) {
        // Out of memory, anywhere in the helper: what it has done goes out
        // and it ends. The run describes the file it was on itself, as it
        // does whenever a helper ends.
        write_held();
        end_helper(finish);
      }
    }
    close(taskPipe[0]);
    close(resultPipe[1]);
    if (keeperSocket >= 0) close(keeperSocket);
    if (pid < 0) {
      close(taskPipe[1]);
      close(resultPipe[0]);
      break;
    }
    Worker worker;
    worker.pid = pid;
    worker.tasks = taskPipe[1];
    worker.results = resultPipe[0];
    workers_.push_back(worker);
  }
}

ProcessPool::~ProcessPool() { stop(); }

bool ProcessPool::send(size_t index, const std::vector<uint64_t>& tasks) {
  if (index >= workers_.size() || workers_[index].tasks < 0) return false;
  constexpr size_t PER_WRITE = PIPE_BUF / sizeof(uint64_t);
  Worker& worker = workers_[index];
  for (size_t done = 0; done < tasks.size(); done += PER_WRITE) {
    size_t count = std::min(PER_WRITE, tasks.size() - done);
    if (!write_all(worker.tasks, tasks.data() + done, count * sizeof(uint64_t), true))
      return false;
    // Its silence counts from when it had something to do.
    if (worker.unanswered == 0) worker.heardMs = now_ms();
    worker.unanswered += count;
  }
  return true;
}

// Results of up to a read's size come in `pending`, many to a read. A larger
// one is read straight into a buffer of its own size, which goes on with the
// event, so that no buffer here keeps the size of a large result.
constexpr size_t READ_BLOCK = 65536;

// Large results read in at once. The others stay in their pipes, their
// helpers waiting, so that what is read and not yet handed out stays within
// a few of them however many helpers there are; a few, so that the helpers
// writing them go on side by side.
constexpr size_t RECEIVING_MAX = 4;

// Whether a helper's large result may be read in now: when fewer than
// RECEIVING_MAX others are, or when the caller waits for this helper.
bool ProcessPool::may_receive(size_t index, size_t only) const {
  if (only == index) return true;
  size_t receiving = 0;
  for (size_t i = 0; i < workers_.size(); ++i)
    if (i != index && !workers_[i].frame.empty()) ++receiving;
  return receiving < RECEIVING_MAX;
}

// Takes one whole result out of what the helper sent, if there is one. A
// result longer than the pool takes ends the helper: it makes no sense.
bool ProcessPool::take_result(size_t index, Event& event, size_t only) {
  Worker& worker = workers_[index];
  if (!worker.frame.empty()) {
    if (worker.frameHave < worker.frame.size()) return false;
    event.ended = false;
    event.task = worker.frameTask;
    event.bytes.swap(worker.frame);
    std::string().swap(worker.frame);
    if (worker.unanswered > 0) --worker.unanswered;
    return true;
  }
  std::string& pending = worker.pending;
  worker.heldBack = false;
  for (size_t left = pending.size() - worker.used; left >= FRAME_HEAD;
       left = pending.size() - worker.used) {
    uint64_t task;
    uint64_t length;
    std::memcpy(&task, pending.data() + worker.used, 8);
    std::memcpy(&length, pending.data() + worker.used + 8, 8);
    if (length > resultLimit_) {
      end_worker(index);
      event.ended = true;
      event.bytes.clear();
      return true;
    }
    if (length > left - FRAME_HEAD) {
      if (length > READ_BLOCK && !may_receive(index, only)) {
        worker.heldBack = true;
      } else if (length > READ_BLOCK) {
        worker.frame.resize(static_cast<size_t>(length));
        worker.frameTask = task;
        worker.frameHave = left - FRAME_HEAD;
        std::memcpy(worker.frame.data(), pending.data() + worker.used + FRAME_HEAD,
                    worker.frameHave);
        worker.used = pending.size();
      }
      break;
    }
    worker.used += FRAME_HEAD + static_cast<size_t>(length);
    if (task == ALIVE) continue;
    event.ended = false;
    event.task = task;
    event.bytes.assign(pending, worker.used - static_cast<size_t>(length), length);
    if (worker.unanswered > 0) --worker.unanswered;
    return true;
  }
  // No whole result is left: only the start of the next one is kept, in a
  // buffer not much larger than it.
  pending.erase(0, worker.used);
  worker.used = 0;
  if (pending.capacity() > 2 * READ_BLOCK && pending.size() < pending.capacity() / 4)
    pending.shrink_to_fit();
  return false;
}

void ProcessPool::end_worker(size_t index) {
  Worker& worker = workers_[index];
  if (worker.tasks >= 0) close(worker.tasks);
  if (worker.results >= 0) close(worker.results);
  worker.tasks = worker.results = -1;
  std::string().swap(worker.pending);
  worker.used = 0;
  std::string().swap(worker.frame);
  worker.frameHave = 0;
}

ProcessPool::Waited ProcessPool::wait(Event& event, size_t only, int timeoutMs) {
  const int64_t deadline = timeoutMs < 0 ? -1 : now_ms() + timeoutMs;
  for (;;) {
    for (size_t i = 0; i < workers_.size(); ++i) {
      if (only != ANY && i != only) continue;
      if (workers_[i].results >= 0 && take_result(i, event, only)) {
        event.worker = i;
        return Waited::EVENT;
      }
    }
    std::vector<pollfd> watched;
    std::vector<size_t> owners;
    for (size_t i = 0; i < workers_.size(); ++i) {
      if (workers_[i].results < 0 || (only != ANY && i != only)) continue;
      if (workers_[i].heldBack) continue;
      watched.push_back({workers_[i].results, POLLIN, 0});
      owners.push_back(i);
    }
    if (watched.empty()) return Waited::NONE_LEFT;
    // The helpers are looked at every tick of a long wait.
    int64_t left = deadline < 0 ? WATCH_TICK_MS : std::max<int64_t>(deadline - now_ms(), 0);
    int ready = wait_for(watched.data(), watched.size(),
                         static_cast<int>(std::min<int64_t>(left, WATCH_TICK_MS)));
    if (ready < 0) {
      if (errno == EINTR && caught_signal() != 0) return Waited::INTERRUPTED;
      continue;
    }
    // A helper that is killed here is seen gone at the next look.
    watch();
    if (ready == 0) {
      if (deadline >= 0 && now_ms() >= deadline) return Waited::TIMED_OUT;
      continue;
    }
    // One helper's results at a time, taken in turn, so that what is read and
    // not yet handed out stays small, however many helpers there are.
    size_t skipped = 0;
    while (skipped < watched.size() &&
           watched[(nextRead_ + skipped) % watched.size()].revents == 0)
      ++skipped;
    if (skipped == watched.size()) continue;
    const size_t chosen = (nextRead_ + skipped) % watched.size();
    nextRead_ = chosen + 1;
    const size_t index = owners[chosen];
    Worker& worker = workers_[index];
    const bool inFrame = !worker.frame.empty();
    char block[READ_BLOCK];
    ssize_t got = inFrame ? read(worker.results, worker.frame.data() + worker.frameHave,
                                 worker.frame.size() - worker.frameHave)
                          : read(worker.results, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      if (inFrame)
        worker.frameHave += static_cast<size_t>(got);
      else
        worker.pending.append(block, static_cast<size_t>(got));
      worker.heardMs = now_ms();
      continue;
    }
    // The helper is gone; what it had not answered never will be.
    end_worker(index);
    event.worker = index;
    event.ended = true;
    event.bytes.clear();
    return Waited::EVENT;
  }
}

// True once the helper has been seen stopped for STOPPED_FOR_MS: a stop is
// seen without being taken, so that it shows for as long as it lasts.
bool ProcessPool::stopped_too_long(Worker& worker, int64_t now) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  const bool stopped = waitid(P_PID, static_cast<id_t>(worker.pid), &info,
                              WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid == worker.pid;
  if (!stopped) {
    worker.stoppedMs = 0;
    return false;
  }
  if (worker.stoppedMs == 0) worker.stoppedMs = now;
  return now - worker.stoppedMs >= STOPPED_FOR_MS;
}

// Kills a helper that holds tasks and has stayed stopped, or silent past the
// answer limit with nothing to read from it; at most once a tick.
void ProcessPool::watch() {
  const int64_t now = now_ms();
  if (now - watchedMs_ < WATCH_TICK_MS) return;
  const bool gap = watchedMs_ != 0 && now - watchedMs_ > WATCH_GAP_MS;
  watchedMs_ = now;
  for (Worker& worker : workers_) {
    if (worker.results < 0 || worker.killed) continue;
    if (gap) {
      worker.heardMs = now;
      worker.stoppedMs = 0;
    }
    if (worker.unanswered == 0) continue;
    pollfd readable = {worker.results, POLLIN, 0};
    const bool silent =
        now - worker.heardMs > answerLimitMs_ && poll(&readable, 1, 0) == 0;
    if (silent || stopped_too_long(worker, now)) {
      kill(worker.pid, SIGKILL);
      worker.killed = true;
    }
  }
}

void ProcessPool::stop() {
  const bool interrupted = caught_signal() != 0;
  for (size_t i = 0; i < workers_.size(); ++i) end_worker(i);
  // A helper in the middle of an archiver stops it and clears up.
  if (interrupted)
    for (Worker& worker : workers_) kill(worker.pid, helper_stop_signal());
  // Each helper ends once it sees its pipe closed (or the interrupt); one
  // that is stopped, or still there after the answer limit, is killed.
  const int64_t deadline = now_ms() + answerLimitMs_;
  std::vector<pollfd> ending;
  for (;;) {
    ending.clear();
    const int64_t now = now_ms();
    for (Worker& worker : workers_) {
      if (worker.pid < 0) continue;
      int status;
      const pid_t reaped = waitpid(worker.pid, &status, WNOHANG);
      if (reaped == worker.pid || (reaped < 0 && errno == ECHILD)) {
        worker.pid = -1;
        continue;
      }
      if (!worker.killed && (now >= deadline || stopped_too_long(worker, now))) {
        kill(worker.pid, SIGKILL);
        worker.killed = true;
      }
      const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, worker.pid, 0));
      ending.push_back({pidfd, POLLIN, 0});
    }
    if (ending.empty()) break;
    // Without pidfds (an old kernel), a look every few milliseconds.
    const bool pidfds = std::all_of(ending.begin(), ending.end(),
                                    [](const pollfd& fd) { return fd.fd >= 0; });
    poll(ending.data(), pidfds ? ending.size() : 0, pidfds ? WATCH_TICK_MS : 5);
    for (const pollfd& fd : ending)
      if (fd.fd >= 0) close(fd.fd);
  }
  workers_.clear();
}

}  // namespace naro::platform
