#include "platform/worker_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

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

}  // namespace

}  // namespace naro::platform
