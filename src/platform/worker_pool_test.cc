#include "platform/worker_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <string>

namespace {

TEST(WorkerPool, AnswersEveryTaskOnce) {
  platform::WorkerPool pool;
  ASSERT_TRUE(pool.start(3, [](uint32_t task) { return std::string(task % 7 * 10000, 'a' + task % 26); }));
  for (uint32_t task = 0; task < 50; ++task) pool.send(task);
  std::map<uint32_t, std::string> answers;
  platform::WorkerPool::Result result;
  while (answers.size() < 50 && pool.receive(result)) {
    EXPECT_FALSE(result.lost);
    EXPECT_TRUE(answers.emplace(result.task, result.bytes).second) << result.task;
  }
  ASSERT_EQ(answers.size(), 50u);
  for (const auto& [task, bytes] : answers)
    EXPECT_EQ(bytes, std::string(task % 7 * 10000, 'a' + task % 26));
  pool.stop();
  EXPECT_FALSE(pool.running());
}

TEST(WorkerPool, AHelperThatDiesLosesOnlyItsTask) {
  platform::WorkerPool pool;
  ASSERT_TRUE(pool.start(2, [](uint32_t task) {
    if (task == 3) raise(SIGKILL);
    return std::to_string(task);
  }));
  for (uint32_t task = 0; task < 8; ++task) pool.send(task);
  std::map<uint32_t, bool> lost;
  platform::WorkerPool::Result result;
  while (lost.size() < 8 && pool.receive(result)) lost[result.task] = result.lost;
  // The surviving helper answers the rest.
  ASSERT_EQ(lost.size(), 8u);
  for (const auto& [task, wasLost] : lost) EXPECT_EQ(wasLost, task == 3) << task;
}

}  // namespace
