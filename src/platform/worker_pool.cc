#include "platform/worker_pool.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// A result on the wire: task number, length, bytes. A length of TAKEN says
// the helper has taken the task, so that a helper that dies is known to have
// died on it.
constexpr uint32_t TAKEN = 0xFFFFFFFF;

bool write_all(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t put = write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool send_frame(int fd, uint32_t task, uint32_t length, const std::string* bytes) {
  std::string frame(8, '\0');
  std::memcpy(frame.data(), &task, 4);
  std::memcpy(frame.data() + 4, &length, 4);
  if (bytes != nullptr) frame += *bytes;
  return write_all(fd, frame.data(), frame.size());
}

[[noreturn]] void end_helper(const std::function<void()>& finish) {
  if (finish) finish();
  _exit(0);
}

[[noreturn]] void serve(int tasks, int results, const WorkerPool::Task& task,
                        const std::function<void()>& finish) {
  for (;;) {
    uint32_t number;
    // Task numbers go into the pipe in whole numbers, at most a pipe's atomic
    // write at a time, so the pipe only ever holds whole numbers and each read
    // takes exactly one.
    ssize_t got = read(tasks, &number, sizeof number);
    if (got < 0 && errno == EINTR) continue;
    if (got != sizeof number) end_helper(finish);
    if (!send_frame(results, number, TAKEN, nullptr)) end_helper(finish);
    std::string bytes = task(number);
    if (!send_frame(results, number, static_cast<uint32_t>(bytes.size()), &bytes))
      end_helper(finish);
  }
}

}  // namespace

SharedBlock::SharedBlock(size_t size) {
  if (size == 0) return;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  data_ = static_cast<char*>(memory);
  size_ = size;
}

SharedBlock::~SharedBlock() {
  if (data_ != nullptr) munmap(data_, size_);
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::start(unsigned workers, const Task& task, const std::function<void()>& finish) {
  int taskPipe[2];
  if (pipe2(taskPipe, O_CLOEXEC) != 0) return false;
  for (unsigned i = 0; i < workers; ++i) {
    int resultPipe[2];
    if (pipe2(resultPipe, O_CLOEXEC) != 0) break;
    pid_t pid = fork();
    if (pid == 0) {
      close(taskPipe[1]);
      close(resultPipe[0]);
      // The listing and the other results are the parent's.
      for (const Worker& other : workers_) close(other.results);
      // A helper whose scan has gone learns it from a failed write, and still
      // clears up after itself.
      signal(SIGPIPE, SIG_IGN);
      // An interrupt at the keyboard ends the scan; a helper finishes the file
      // it is on (and clears its archiver's scratch directory), then finds its
      // task pipe closed and ends too.
      signal(SIGINT, SIG_IGN);
      signal(SIGQUIT, SIG_IGN);
      serve(taskPipe[0], resultPipe[1], task, finish);
    }
    close(resultPipe[1]);
    if (pid < 0) {
      close(resultPipe[0]);
      break;
    }
    Worker worker;
    worker.pid = pid;
    worker.results = resultPipe[0];
    workers_.push_back(worker);
  }
  close(taskPipe[0]);
  if (workers_.empty()) {
    close(taskPipe[1]);
    return false;
  }
  tasks_ = taskPipe[1];
  return true;
}

void WorkerPool::send(const std::vector<uint32_t>& tasks) {
  // With every helper gone nobody reads the task pipe, and a write would end
  // this process with SIGPIPE.
  bool anyLeft = false;
  for (const Worker& worker : workers_) anyLeft = anyLeft || worker.results >= 0;
  if (tasks_ < 0 || !anyLeft) return;
  constexpr size_t PER_WRITE = PIPE_BUF / sizeof(uint32_t);
  for (size_t done = 0; done < tasks.size(); done += PER_WRITE) {
    size_t count = std::min(PER_WRITE, tasks.size() - done);
    if (!write_all(tasks_, tasks.data() + done, count * sizeof(uint32_t))) return;
  }
}

// Takes one whole result out of what the helper sent, if there is one.
bool WorkerPool::take_result(Worker& worker, Result& result) {
  std::string& pending = worker.pending;
  for (;;) {
    const size_t left = pending.size() - worker.used;
    if (left >= 8) {
      uint32_t task, length;
      std::memcpy(&task, pending.data() + worker.used, 4);
      std::memcpy(&length, pending.data() + worker.used + 4, 4);
      if (length == TAKEN) {
        worker.current = task;
        worker.used += 8;
        continue;
      }
      if (left >= 8 + static_cast<size_t>(length)) {
        result.task = task;
        result.lost = false;
        result.bytes.assign(pending, worker.used + 8, length);
        worker.used += 8 + static_cast<size_t>(length);
        worker.current = -1;
        return true;
      }
    }
    // No whole result is left: only the start of the next one is kept, in a
    // buffer not much larger than it, so that the helpers whose results wait
    // to be read hold little between them.
    pending.erase(0, worker.used);
    worker.used = 0;
    if (pending.capacity() > 4096 && pending.size() < pending.capacity() / 4) pending.shrink_to_fit();
    return false;
  }
}

bool WorkerPool::receive(Result& result) {
  for (;;) {
    for (Worker& worker : workers_)
      if (worker.results >= 0 && take_result(worker, result)) return true;
    std::vector<pollfd> watched;
    std::vector<Worker*> owners;
    for (Worker& worker : workers_) {
      if (worker.results < 0) continue;
      watched.push_back({worker.results, POLLIN, 0});
      owners.push_back(&worker);
    }
    if (watched.empty()) return false;
    if (poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // One helper's results at a time, taken in turn, so that what is read
    // and not yet handed out stays one block, however many helpers there are.
    size_t ready = 0;
    while (ready < watched.size() && watched[(nextRead_ + ready) % watched.size()].revents == 0)
      ++ready;
    if (ready == watched.size()) continue;
    const size_t chosen = (nextRead_ + ready) % watched.size();
    nextRead_ = chosen + 1;
    Worker& worker = *owners[chosen];
    char block[16384];
    ssize_t got = read(worker.results, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      worker.pending.append(block, static_cast<size_t>(got));
      continue;
    }
    // The helper is gone. A task it had taken will never be answered.
    close(worker.results);
    worker.results = -1;
    std::string().swap(worker.pending);
    worker.used = 0;
    if (worker.current >= 0) {
      result.task = static_cast<uint32_t>(worker.current);
      result.lost = true;
      result.bytes.clear();
      worker.current = -1;
      return true;
    }
  }
}

void WorkerPool::stop() {
  if (tasks_ >= 0) close(tasks_);
  tasks_ = -1;
  for (Worker& worker : workers_) {
    if (worker.results >= 0) close(worker.results);
    int status;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  workers_.clear();
}

}  // namespace platform
