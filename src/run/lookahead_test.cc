// The look-ahead against a fake pool whose workers answer in an order the test
// chooses, die when it says, and never run anything.
#include "run/lookahead.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace naro::run {

using describe::Description;
using describe::encode_description;

namespace {

using platform::WorkerPool;

std::string answer(uint64_t file) { return "file " + std::to_string(file); }

// What a helper sends back: a description whose body names the file, with
// `padding` bytes more.
std::string encoded_answer(uint64_t file, size_t padding) {
  Description description;
  description.body = answer(file) + std::string(padding, '.');
  return encode_description(description);
}

class FakePool : public WorkerPool {
 public:
  explicit FakePool(size_t workers) : queues_(workers), alive_(workers, true) {}

  size_t size() const override { return queues_.size(); }

  bool send(size_t worker, const std::vector<uint64_t>& tasks) override {
    if (!alive_[worker]) return false;
    for (uint64_t task : tasks) {
      ++sends_[task];
      queues_[worker].push_back(task);
    }
    return true;
  }

  Waited wait(Event& event, size_t only, int timeoutMs) override {
    if (interrupted) return Waited::INTERRUPTED;
    waitedOnly.push_back(only);
    std::vector<size_t> ready;
    for (size_t w = 0; w < queues_.size(); ++w)
      if (alive_[w] && (only == ANY || only == w)) ready.push_back(w);
    if (ready.empty()) return Waited::NONE_LEFT;
    if (timeoutMs >= 0 && slow) return Waited::TIMED_OUT;
    // Someone has something to say, or is about to die.
    std::vector<size_t> talking;
    for (size_t w : ready)
      if (!queues_[w].empty() || dieAfter.count(w)) talking.push_back(w);
    if (talking.empty()) return timeoutMs == 0 ? Waited::TIMED_OUT : Waited::NONE_LEFT;
    const size_t w = talking[random_() % talking.size()];
    event.worker = w;
    auto death = dieAfter.find(w);
    if (death != dieAfter.end() && death->second == 0) {
      alive_[w] = false;
      dieAfter.erase(death);
      event.ended = true;
      return Waited::EVENT;
    }
    if (death != dieAfter.end()) --death->second;
    event.ended = false;
    event.task = queues_[w].front();
    queues_[w].pop_front();
    event.bytes = encoded_answer(event.task, resultSize);
    if (garbled.count(event.task)) event.bytes = "nonsense";
    if (tooLarge.count(event.task)) {
      Description large;
      large.outcome = Description::Outcome::TOO_LARGE;
      event.bytes = encode_description(large);
    }
    return Waited::EVENT;
  }

  // How many times each file was sent.
  std::map<uint64_t, int> sends_;
  // A worker that dies after this many more answers.
  std::map<size_t, int> dieAfter;
  std::vector<size_t> waitedOnly;
  // Files whose answer does not decode, or leaves the file to the run.
  std::set<uint64_t> garbled, tooLarge;
  bool interrupted = false;
  bool slow = false;
  size_t resultSize = 0;

 private:
  std::vector<std::deque<uint64_t>> queues_;
  std::vector<bool> alive_;
  std::mt19937 random_{7};
};

// Takes every turn; files left to be described here are marked.
std::vector<std::string> take_all(Lookahead& lookahead, std::vector<size_t>* here = nullptr) {
  std::vector<std::string> results;
  Description description;
  for (Lookahead::Turn turn; (turn = lookahead.next(description)) != Lookahead::Turn::END;) {
    if (turn == Lookahead::Turn::HERE) {
      if (here != nullptr) here->push_back(results.size());
      results.push_back("here " + std::to_string(results.size()));
      continue;
    }
    results.push_back(description.body.substr(0, description.body.find('.')));
  }
  return results;
}

std::vector<std::string> expected_results(size_t count, const std::vector<size_t>& here = {}) {
  std::vector<std::string> results;
  for (size_t file = 0; file < count; ++file) {
    bool isHere = std::find(here.begin(), here.end(), file) != here.end();
    results.push_back((isHere ? "here " : "file ") + std::to_string(file));
  }
  return results;
}

// Results come back in any order across workers, and past the window's end
// many times over: they are handed out in directory order, each file sent
// once.
TEST(Lookahead, ResultsInDirectoryOrderWhateverOrderTheyArrive) {
  FakePool pool(5);
  const size_t count = Lookahead::WINDOW * 3 + 17;
  Lookahead lookahead(count, &pool);
  EXPECT_EQ(take_all(lookahead), expected_results(count));
  for (const auto& [file, sends] : pool.sends_) EXPECT_EQ(sends, 1) << file;
  EXPECT_EQ(pool.sends_.size(), count);
}

// A worker that ends leaves the file it was on to be described here (it may
// have died on it); the other files it had go to the workers left.
TEST(Lookahead, ALostWorkersFilesAreDoneElsewhere) {
  FakePool pool(3);
  pool.dieAfter[1] = 5;
  const size_t count = 400;
  Lookahead lookahead(count, &pool);
  std::vector<size_t> here;
  std::vector<std::string> results = take_all(lookahead, &here);
  ASSERT_EQ(here.size(), 1u);
  EXPECT_EQ(results, expected_results(count, here));
  int sentTwice = 0;
  for (const auto& [file, sends] : pool.sends_) sentTwice += sends == 2;
  EXPECT_GT(sentTwice, 0);
}

// An answer that makes no sense, or that says the body was too large to send,
// leaves the file to the caller; the scan goes on with the helpers.
TEST(Lookahead, AnswersThatCannotBeTakenAreDescribedHere) {
  FakePool pool(3);
  pool.garbled = {5, 40};
  pool.tooLarge = {7};
  Lookahead lookahead(100, &pool);
  std::vector<size_t> here;
  EXPECT_EQ(take_all(lookahead, &here), expected_results(100, {5, 7, 40}));
  EXPECT_EQ(here, (std::vector<size_t>{5, 7, 40}));
}

// With every worker gone, what is left is described here, in order.
TEST(Lookahead, GivesUpWorkersThatAreAllGone) {
  FakePool pool(2);
  pool.dieAfter[0] = 3;
  pool.dieAfter[1] = 10;
  const size_t count = 2500;
  Lookahead lookahead(count, &pool);
  std::vector<size_t> here;
  std::vector<std::string> results = take_all(lookahead, &here);
  EXPECT_EQ(results, expected_results(count, here));
  EXPECT_EQ(here.size(), count - 13);
  EXPECT_EQ(here.back(), count - 1);
}

TEST(Lookahead, WithoutAPoolEveryFileIsDescribedHere) {
  Lookahead lookahead(3, nullptr);
  std::vector<size_t> here;
  EXPECT_EQ(take_all(lookahead, &here), expected_results(3, {0, 1, 2}));
}

// Past the budget of held results, only the worker with the next file is
// waited for.
TEST(Lookahead, HeldResultsStayWithinTheBudget) {
  FakePool pool(4);
  pool.resultSize = 1 << 20;
  Lookahead lookahead(200, &pool);
  Description description;
  size_t most = 0;
  for (size_t file = 0; lookahead.next(description) != Lookahead::Turn::END; ++file) {
    EXPECT_EQ(description.body.substr(0, description.body.find('.')), answer(file));
    most = std::max(most, lookahead.held_bytes());
  }
  // The budget, and what one worker holds in hand beyond it.
  EXPECT_LE(most, Lookahead::BUDGET + 64 * (pool.resultSize + 16));
  bool narrowed = false;
  for (size_t only : pool.waitedOnly) narrowed = narrowed || only != WorkerPool::ANY;
  EXPECT_TRUE(narrowed);
}

// The caller hands on its output before the look-ahead waits, and before it
// describes a file itself; a wait that goes on is told too, once.
TEST(Lookahead, CallerIsToldBeforeAWait) {
  FakePool pool(2);
  pool.slow = true;
  int told = 0;
  int toldLong = 0;
  Lookahead lookahead(10, &pool, [&] { ++told; }, [&] { ++toldLong; });
  EXPECT_EQ(take_all(lookahead), expected_results(10));
  EXPECT_GT(told, 0);
  EXPECT_EQ(toldLong, told);
  int toldHere = 0;
  Lookahead alone(4, nullptr, [&] { ++toldHere; });
  take_all(alone);
  EXPECT_EQ(toldHere, 4);
}

// An interrupt during a wait ends the look-ahead there; what had come in
// before is still handed out.
TEST(Lookahead, AnInterruptEndsTheLookAhead) {
  FakePool pool(2);
  Lookahead lookahead(100, &pool);
  Description description;
  ASSERT_NE(lookahead.next(description), Lookahead::Turn::END);
  pool.interrupted = true;
  size_t taken = 1;
  while (lookahead.next(description) != Lookahead::Turn::END) ++taken;
  EXPECT_LT(taken, 100u);
}

}  // namespace

}  // namespace naro::run
