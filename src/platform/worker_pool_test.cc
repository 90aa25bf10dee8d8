#include "platform/worker_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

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

}  // namespace
