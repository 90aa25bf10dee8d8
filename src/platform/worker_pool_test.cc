#include "platform/worker_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/slow_work.h"

namespace naro::platform {

namespace {

using platform::ProcessPool;
using platform::WorkerPool;

std::string answer(uint64_t task) { return std::string(task % 7 * 10000, 'a' + task % 26); }

// Every worker answers its tasks in the order it was sent them, results of
// any size.
TEST(ProcessPool, AnswersEachWorkersTasksInOrder) {
  ProcessPool pool(3, answer, {});
  ASSERT_EQ(pool.size(), 3u);
  std::map<size_t, std::vector<uint64_t>> sent;
  for (uint64_t task = 0; task < 60; ++task) sent[task % 3].push_back(task);
  for (auto& [worker, tasks] : sent) ASSERT_TRUE(pool.send(worker, tasks));
  std::map<size_t, std::vector<uint64_t>> answered;
  WorkerPool::Event event;
  for (int i = 0; i < 60 && pool.wait(event) == WorkerPool::Waited::EVENT; ++i) {
    ASSERT_FALSE(event.ended);
    EXPECT_EQ(event.bytes, answer(event.task));
    answered[event.worker].push_back(event.task);
  }
  EXPECT_EQ(answered, sent);
  pool.stop();
  EXPECT_EQ(pool.size(), 0u);
}

// A worker that dies is reported once; the others go on, and a send to the
// dead one fails without harm.
TEST(ProcessPool, AWorkerThatDiesIsReportedAndTheOthersGoOn) {
  ProcessPool pool(2, [](uint64_t task) {
    if (task == 3) raise(SIGKILL);
    return std::to_string(task);
  }, {});
  ASSERT_TRUE(pool.send(0, {0, 3, 4}));
  ASSERT_TRUE(pool.send(1, {1, 2}));
  std::vector<std::string> seen;
  WorkerPool::Event event;
  while (seen.size() < 4 && pool.wait(event) == WorkerPool::Waited::EVENT)
    seen.push_back(std::to_string(event.worker) + (event.ended ? " ended" : ":" + event.bytes));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"0 ended", "0:0", "1:1", "1:2"}));
  EXPECT_FALSE(pool.send(0, {5}));
  ASSERT_TRUE(pool.send(1, {5}));
  ASSERT_EQ(pool.wait(event, 1), WorkerPool::Waited::EVENT);
  EXPECT_EQ(event.bytes, "5");
  EXPECT_EQ(pool.wait(event, 0), WorkerPool::Waited::NONE_LEFT);
  EXPECT_EQ(pool.wait(event, WorkerPool::ANY, 0), WorkerPool::Waited::TIMED_OUT);
}

// A helper holds a finished result only while the task it starts next is the
// file right after it, which the scan needs before it can go on anyway, and
// only until that task has run for a while or starts a program; a result
// followed by any other file, or one past the bytes a helper holds, is sent
// before the next task starts. The next task here waits until the test lets
// it go, and the test looks, once it has started, whether the result before
// it has come.
TEST(ProcessPool, HoldsAResultOnlyWhileTheNextFileIsTheOneAfterItAndQuick) {
  enum Next { WAITS, RUNS_LONG, STARTS_A_PROGRAM };
  struct Case {
    const char* what;
    std::vector<uint64_t> tasks;  // the second one waits for the test
    size_t firstSize;
    Next next;
    bool sentFirst;
  };
  const Case cases[] = {
      {"the next file", {4, 5}, 10, WAITS, false},
      {"a gap", {4, 6}, 10, WAITS, true},
      {"an earlier file", {4, 3}, 10, WAITS, true},
      // Past the bytes held, within what the pipe takes without the test reading.
      {"the next file, a large result", {4, 5}, 20000, WAITS, true},
      {"the next file, reading on for long", {4, 5}, 10, RUNS_LONG, true},
      {"the next file, starting a program", {4, 5}, 10, STARTS_A_PROGRAM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int started[2], go[2];
    ASSERT_EQ(pipe(started), 0);
    ASSERT_EQ(pipe(go), 0);
    const uint64_t waiting = c.tasks[1];
    ProcessPool pool(1, [&](uint64_t task) {
      if (task != waiting) return std::string(c.firstSize, 'r');
      if (c.next == RUNS_LONG) {
        // Well past the while a task may run before what is held goes out;
        // a read of the file asks.
        const timespec pause = {0, 20'000'000};
        nanosleep(&pause, nullptr);
        platform::slow_work_ahead();
      } else if (c.next == STARTS_A_PROGRAM) {
        platform::slow_work_ahead(true);
      }
      char byte = 0;
      if (write(started[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(1);
      return std::string("w");
    }, {});
    ASSERT_TRUE(pool.send(0, c.tasks));
    char byte = 0;
    ASSERT_EQ(read(started[0], &byte, 1), 1);
    // A result written before the waiting task started is in the pipe now.
    WorkerPool::Event event;
    const WorkerPool::Waited early = pool.wait(event, WorkerPool::ANY, 0);
    EXPECT_EQ(early == WorkerPool::Waited::EVENT, c.sentFirst);
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    std::vector<uint64_t> answered;
    if (early == WorkerPool::Waited::EVENT) answered.push_back(event.task);
    while (answered.size() < 2 && pool.wait(event) == WorkerPool::Waited::EVENT) {
      ASSERT_FALSE(event.ended);
      EXPECT_EQ(event.bytes.size(), event.task == waiting ? 1 : c.firstSize);
      answered.push_back(event.task);
    }
    EXPECT_EQ(answered, c.tasks);
    pool.stop();
    for (int fd : {started[0], started[1], go[0], go[1]}) close(fd);
  }
}

// Results far larger than a read come whole, from many helpers at once,
// whether the caller waits for any helper or for one.
TEST(ProcessPool, LargeResultsComeWhole) {
  const auto large = [](uint64_t task) {
    std::string bytes(task % 5 == 0 ? 100 : 200'000 + task * 37'000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(task * 31 + i / 4096);
    return bytes;
  };
  ProcessPool pool(6, large, {});
  ASSERT_EQ(pool.size(), 6u);
  std::map<size_t, std::vector<uint64_t>> sent;
  for (uint64_t task = 0; task < 60; ++task) sent[task % 6].push_back(task);
  for (auto& [worker, tasks] : sent) ASSERT_TRUE(pool.send(worker, tasks));
  std::map<size_t, std::vector<uint64_t>> answered;
  WorkerPool::Event event;
  for (size_t i = 0, done = 0; done < 60; ++i) {
    // Now and then the next result of one helper alone.
    size_t only = i % 3 == 0 ? i / 3 % 6 : WorkerPool::ANY;
    if (only != WorkerPool::ANY && answered[only].size() == sent[only].size())
      only = WorkerPool::ANY;
    ASSERT_EQ(pool.wait(event, only), WorkerPool::Waited::EVENT);
    ASSERT_FALSE(event.ended);
    EXPECT_TRUE(only == WorkerPool::ANY || event.worker == only);
    EXPECT_TRUE(event.bytes == large(event.task)) << event.task;
    answered[event.worker].push_back(event.task);
    ++done;
  }
  EXPECT_EQ(answered, sent);
}

// A helper that runs out of memory hands on what it has done and ends; an
// answer longer than the pool takes ends its helper too. Either way the
// others go on.
TEST(ProcessPool, RunningOutOfMemoryOrAnsweringTooMuchEndsTheHelper) {
  ProcessPool pool(2, [](uint64_t task) -> std::string {
    if (task == 2) throw std::bad_alloc();
    return std::string(task == 12 ? 2000 : 10, 'x');
  }, {}, {}, 60'000, 1000);
  // Tasks 0 and 1 are held while the next is the one after them.
  ASSERT_TRUE(pool.send(0, {0, 1, 2, 3}));
  ASSERT_TRUE(pool.send(1, {11, 12, 13}));
  std::vector<std::string> seen;
  WorkerPool::Event event;
  while (pool.wait(event) == WorkerPool::Waited::EVENT) {
    std::string what = std::to_string(event.worker);
    if (event.ended) {
      what += " ended";
    } else {
      what += ':';
      what += std::to_string(event.task);
    }
    seen.push_back(what);
  }
  EXPECT_EQ(seen.size(), 5u);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"0 ended", "0:0", "0:1", "1 ended", "1:11"}));
}

// A helper that stops answering is killed and reported gone, so that its
// files are done elsewhere (the result it held back for the one after it
// too); the other goes on, and nothing waits for ever. A helper at work, which
// says so before every program it starts and every while as it reads, is
// never taken for hung, however long the task.
TEST(ProcessPool, AHelperThatStopsAnsweringIsKilled) {
  constexpr int LIMIT_MS = 600;
  const timespec step = {0, LIMIT_MS * 400'000};  // 0.4 of the limit
  struct Case {
    const char* what;
    std::function<void()> work;
    std::vector<std::string> seen;
  } cases[] = {
      {"busy past the limit", [] { pause(); }, {"0 ended", "1:3"}},
      {"stopped", [] { raise(SIGSTOP); }, {"0 ended", "1:3"}},
      {"starting programs",
       [&step] {
         for (int i = 0; i < 3; ++i) {
           hand_on_held_results(true);
           nanosleep(&step, nullptr);
         }
       },
       {"0:0", "0:1", "0:2", "1:3"}},
      {"reading a huge file",
       [&step] {
         const timespec block = {0, 10'000'000};
         for (long read = 0; read < 3 * step.tv_nsec / block.tv_nsec; ++read) {
           hand_on_held_results();
           nanosleep(&block, nullptr);
         }
       },
       {"0:0", "0:1", "0:2", "1:3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessPool pool(2, [&c](uint64_t task) {
      if (task == 1) c.work();
      return std::to_string(task);
    }, {}, {}, LIMIT_MS);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pool.send(0, {0, 1, 2}));
    ASSERT_TRUE(pool.send(1, {3}));
    std::vector<std::string> seen;
    WorkerPool::Event event;
    while (seen.size() < c.seen.size() &&
           pool.wait(event, WorkerPool::ANY, 5000) == WorkerPool::Waited::EVENT)
      seen.push_back(std::to_string(event.worker) + (event.ended ? " ended" : ":" + event.bytes));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.seen);
    pool.stop();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
  }
}

// A helper that is stopped when the run ends is not waited for.
TEST(ProcessPool, StopDoesNotWaitForAStoppedHelper) {
  ProcessPool pool(1, [](uint64_t task) { return std::to_string(task); }, {}, {}, 60'000);
  ASSERT_TRUE(pool.send(0, {0}));
  WorkerPool::Event event;
  ASSERT_EQ(pool.wait(event), WorkerPool::Waited::EVENT);
  std::vector<pid_t> helpers;
  const std::string children =
      fixtures::read_file("/proc/self/task/" + std::to_string(gettid()) + "/children");
  std::istringstream pids(children);
  for (pid_t pid; pids >> pid;) helpers.push_back(pid);
  ASSERT_EQ(helpers.size(), 1u) << children;
  kill(helpers[0], SIGSTOP);
  const auto start = std::chrono::steady_clock::now();
  pool.stop();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
  EXPECT_NE(kill(helpers[0], 0), 0);
}

}  // namespace

}  // namespace naro::platform
