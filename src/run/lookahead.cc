#include "run/lookahead.h"

#include <algorithm>

namespace naro::run {

using describe::decode_description;
using describe::Description;

Lookahead::Lookahead(size_t count, platform::WorkerPool* pool, std::function<void()> beforeWaiting,
                     std::function<void()> waitingLong)
    : count_(count),
      pool_(pool),
      beforeWaiting_(std::move(beforeWaiting)),
      waitingLong_(std::move(waitingLong)),
      slots_(WINDOW) {
  if (pool_ != nullptr) workers_.resize(pool_->size());
  alive_ = workers_.size();
  if (alive_ == 0) pool_ = nullptr;
}

namespace {

// Gives `from`'s bytes to `to`. Neither keeps a buffer it had before: a
// buffer that held a large result is freed with it, not kept for the next.
void hand_over(std::string& from, std::string& to) {
  std::string taken;
  taken.swap(from);
  to.swap(taken);
}

}  // namespace

// Files dealt out to one worker in a row.
constexpr size_t RUN = 4;

// How many files each worker has in hand: enough to batch the sends, few
// enough that the window holds them all; towards the end of the directory,
// fewer (half the files left, shared out), so that the last files go out a
// few at a time to whichever worker is free first, and no worker is still
// on a long run of files while the others have none left.
size_t Lookahead::depth() const {
  const size_t workers = std::max<size_t>(workers_.size(), 1);
  const size_t most = std::clamp<size_t>(WINDOW / (2 * workers), 4, 64);
  const size_t left = (count_ - taken_ + 2 * workers - 1) / (2 * workers);
  return std::clamp<size_t>(left, 2, most);
}

// Tops up the workers once one of them is down to half its files. The files
// are dealt out one at a time to whichever worker has the fewest in hand, so
// that files next to each other go to different workers: one that is held up
// by a slow archive holds up few of the files that come next. With
// `onlyTheNext` (over budget), only the file whose turn is next is sent,
// should it be waiting.
void Lookahead::send_ahead(bool onlyTheNext) {
  const size_t end = std::min(count_, taken_ + WINDOW);
  const size_t full = depth();
  size_t least = SIZE_MAX;
  for (const Worker& worker : workers_)
    if (worker.alive) least = std::min(least, worker.outstanding.size());
  if (least > full / 2) return;
  std::vector<std::vector<uint64_t>> tasks(workers_.size());
  size_t chosen = SIZE_MAX;
  size_t dealt = 0;
  for (;;) {
    size_t file;
    if (!again_.empty())
      file = again_.front();
    else if (sendFrom_ < end)
      file = sendFrom_;
    else
      break;
    if (onlyTheNext && file != taken_) break;
    // A run of a few files stays with one worker, whose answers then come in
    // one read.
    if (dealt % RUN == 0) {
      chosen = SIZE_MAX;
      size_t load = full;
      for (size_t index = 0; index < workers_.size(); ++index) {
        const size_t held = workers_[index].outstanding.size() + tasks[index].size();
        if (workers_[index].alive && held < load) {
          chosen = index;
          load = held;
        }
      }
    }
    if (chosen == SIZE_MAX ||
        workers_[chosen].outstanding.size() + tasks[chosen].size() >= full)
      break;
    ++dealt;
    if (!again_.empty())
      again_.pop_front();
    else
      ++sendFrom_;
    Slot& sent = slot(file);
    sent.state = State::SENT;
    sent.worker = chosen;
    tasks[chosen].push_back(file);
  }
  for (size_t index = 0; index < workers_.size(); ++index) {
    if (tasks[index].empty()) continue;
    // A worker that is gone gives its files back when its end is seen.
    pool_->send(index, tasks[index]);
    Worker& worker = workers_[index];
    worker.outstanding.insert(worker.outstanding.end(), tasks[index].begin(), tasks[index].end());
  }
}

// Files a worker had in hand when it ended: the first it may have died on, so
// it is described here at its turn; the others go out again.
void Lookahead::worker_ended(size_t index) {
  Worker& worker = workers_[index];
  if (!worker.alive) return;
  worker.alive = false;
  --alive_;
  bool first = true;
  for (uint64_t file : worker.outstanding) {
    slot(file).state = first ? State::HERE : State::WAITING;
    if (!first) again_.push_back(file);
    first = false;
  }
  worker.outstanding.clear();
  std::sort(again_.begin(), again_.end());
  if (alive_ == 0) give_up_workers();
}

// With no worker left, whatever was not done is described here.
void Lookahead::give_up_workers() {
  for (size_t file = taken_; file < sendFrom_; ++file)
    if (slot(file).state != State::DONE) slot(file).state = State::HERE;
  for (size_t file = sendFrom_; file < count_ && file < taken_ + WINDOW; ++file)
    slot(file).state = State::HERE;
  again_.clear();
  sendFrom_ = count_;
  pool_ = nullptr;
}

// Handles one event. A result that is not for the file the worker should be
// answering makes no sense: the worker is taken for gone.
void Lookahead::take(platform::WorkerPool::Event& event) {
  if (event.worker >= workers_.size()) return;
  Worker& worker = workers_[event.worker];
  if (event.ended || worker.outstanding.empty() || worker.outstanding.front() != event.task) {
    worker_ended(event.worker);
    return;
  }
  worker.outstanding.pop_front();
  Slot& done = slot(event.task);
  done.state = State::DONE;
  hand_over(event.bytes, done.result);
  heldBytes_ += done.result.size();
}

void Lookahead::start() {
  if (pool_ != nullptr && taken_ < count_) send_ahead(false);
}

Lookahead::Turn Lookahead::next(Description& description) {
  if (taken_ >= count_) return Turn::END;
  const size_t file = taken_;
  Slot& current = slot(file);
  platform::WorkerPool::Event event;
  for (;;) {
    if (pool_ == nullptr && current.state == State::WAITING) current.state = State::HERE;
    if (current.state != State::WAITING && current.state != State::SENT) break;
    const bool overBudget = heldBytes_ > BUDGET;
    send_ahead(overBudget);
    // Past the budget only the worker with the next file is read.
    const size_t only =
        overBudget && current.state == State::SENT ? current.worker : platform::WorkerPool::ANY;
    platform::WorkerPool::Waited waited = pool_->wait(event, only, 0);
    if (waited == platform::WorkerPool::Waited::TIMED_OUT) {
      // Nothing is ready: a good moment for the caller to hand on its output.
      if (beforeWaiting_) beforeWaiting_();
      waited = pool_->wait(event, only, LONG_WAIT_MS);
    }
    if (waited == platform::WorkerPool::Waited::TIMED_OUT) {
      if (waitingLong_) waitingLong_();
      waited = pool_->wait(event, only, -1);
    }
    switch (waited) {
      case platform::WorkerPool::Waited::TIMED_OUT:
        break;
      case platform::WorkerPool::Waited::INTERRUPTED:
        return Turn::END;
      case platform::WorkerPool::Waited::NONE_LEFT:
        if (only != platform::WorkerPool::ANY)
          worker_ended(only);
        else
          give_up_workers();
        break;
      case platform::WorkerPool::Waited::EVENT:
        take(event);
        break;
    }
  }
  // A helper's answer that makes no sense, or that leaves the file to the
  // run, is not taken: the file is described here.
  Turn turn = Turn::HERE;
  if (current.state == State::DONE) {
    heldBytes_ -= current.result.size();
    if (decode_description(std::move(current.result), description) &&
        description.outcome != Description::Outcome::TOO_LARGE)
      turn = Turn::DESCRIBED;
  }
  std::string().swap(current.result);
  current.state = State::WAITING;
  ++taken_;
  if (pool_ != nullptr) send_ahead(heldBytes_ > BUDGET);
  if (turn == Turn::HERE) {
    if (beforeWaiting_) beforeWaiting_();
    if (waitingLong_) waitingLong_();
  }
  return turn;
}

}  // namespace naro::run
