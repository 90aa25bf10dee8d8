#include "platform/worker_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

TEST(WorkerPool, AnswersEveryTaskOnce) {
  platform::WorkerPool pool;
  ASSERT_TRUE(pool.start(3, [](uint32_t task) { return std::string(task % 7 * 10000, 'a' + task % 26); }));
  std::vector<uint32_t> tasks;
  for (uint32_t task = 0; task < 50; ++task) tasks.push_back(task);
  pool.send(tasks);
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
  pool.send({0, 1, 2, 3, 4, 5, 6, 7});
  std::map<uint32_t, bool> lost;
  platform::WorkerPool::Result result;
  while (lost.size() < 8 && pool.receive(result)) lost[result.task] = result.lost;
  // The surviving helper answers the rest.
  ASSERT_EQ(lost.size(), 8u);
  for (const auto& [task, wasLost] : lost) EXPECT_EQ(wasLost, task == 3) << task;
}

// Helpers see what the parent writes into a shared block after they were
// made, as long as it is written before the task is sent; many tasks go out
// in more than one write.
TEST(WorkerPool, SharedBlockWrittenAfterTheStart) {
  constexpr uint32_t TASKS = 3000;
  constexpr size_t SLOT = 16;
  platform::SharedBlock block(TASKS * SLOT);
  ASSERT_NE(block.data(), nullptr);
  platform::WorkerPool pool;
  ASSERT_TRUE(pool.start(4, [&block](uint32_t task) { return std::string(block.data() + task * SLOT); }));
  std::vector<uint32_t> tasks;
  for (uint32_t task = 0; task < TASKS; ++task) {
    std::snprintf(block.data() + task * SLOT, SLOT, "file %u", task);
    tasks.push_back(task);
  }
  pool.send(tasks);
  std::map<uint32_t, std::string> answers;
  platform::WorkerPool::Result result;
  while (answers.size() < TASKS && pool.receive(result)) answers[result.task] = result.bytes;
  ASSERT_EQ(answers.size(), TASKS);
  for (const auto& [task, bytes] : answers) EXPECT_EQ(bytes, "file " + std::to_string(task));
}

}  // namespace
