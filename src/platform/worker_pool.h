// Helper processes forked from this one. Each is sent task numbers and sends
// back a string of bytes per task. They are processes rather than threads
// because the C library serialises much of what the work calls on one lock
// (every conversion of a local time takes the time zone lock, and an archive
// has a date for every member), and a process has a C library of its own.
//
// A helper ends when its task pipe closes. It never returns into the caller's
// code and never runs exit handlers: it shares the parent's unwritten buffers.
#ifndef NARO_PLATFORM_WORKER_POOL_H_
#define NARO_PLATFORM_WORKER_POOL_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Memory that this process and the helpers forked after it was made share:
// what the process writes there before it sends a task, the helper that takes
// the task reads.
class SharedBlock {
 public:
  explicit SharedBlock(size_t size);
  ~SharedBlock();
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  // Null when the memory could not be had.
  char* data() const { return data_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

class WorkerPool {
 public:
  using Task = std::function<std::string(uint32_t task)>;

  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Forks up to `workers` helpers that run `task`, and `finish` (if any) when
  // they end; false when none could be started.
  bool start(unsigned workers, const Task& task, const std::function<void()>& finish = {});
  bool running() const { return !workers_.empty(); }

  // Hands the tasks to whichever helpers are free first, in their order.
  void send(const std::vector<uint32_t>& tasks);

  struct Result {
    uint32_t task = 0;
    bool lost = false;  // the helper died on it; there are no bytes
    std::string bytes;
  };
  // Waits for the next result; false when no helper is left.
  bool receive(Result& result);

  // Closes the task pipe and waits for the helpers to finish what they are on.
  void stop();

 private:
  struct Worker {
    int pid = -1;
    int results = -1;
    std::string pending;  // bytes read and not yet handed out
    size_t used = 0;      // how many of them have been handed out
    int64_t current = -1;  // the task it said it took, until its result
  };
  bool take_result(Worker& worker, Result& result);

  int tasks_ = -1;
  std::vector<Worker> workers_;
  // Where the next look for a helper with results to read starts.
  size_t nextRead_ = 0;
};

}  // namespace platform

#endif  // NARO_PLATFORM_WORKER_POOL_H_
