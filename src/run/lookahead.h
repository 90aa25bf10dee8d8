// Files of the batch scan described ahead of their turn. Describing a file
// mostly waits for the disk, libarchive or an archiver program, and none of
// that needs the console; so helpers describe the next files while the scan
// presents the current one, and the scan takes their results in directory
// order. Everything the user and the listing see happens at the file's turn,
// in the order a scan of one file at a time gives.
//
// Files are numbered 0 to count - 1 in directory order. Each worker is sent a
// few numbers at a time, in order, and answers each with an encoded
// Description, in the order it got them; the look-ahead decodes it at the
// file's turn. A worker that ends leaves the file it was on to be described
// here at its turn (it may have died on it), and its other files go to the
// others; with no worker left, every file not yet done is described here. So
// is a file whose answer does not decode, or whose body was too large to send.
//
// The results waiting for their turn are held within a budget of bytes:
// past it, no more work is sent out and only the worker that has the next
// file is read, so a run of huge descriptions cannot fill the memory. A
// result's buffer is freed at its turn, never kept for the next.
#ifndef NARO_RUN_LOOKAHEAD_H_
#define NARO_RUN_LOOKAHEAD_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "describe/describe.h"
#include "platform/worker_pool.h"

namespace naro::run {

class Lookahead {
 public:
  // How far ahead of its turn a file may be sent.
  static constexpr size_t WINDOW = 1024;
  // The bytes of results held before their turn. With it a whole run stays
  // within 64 MiB however many helpers there are (at most 16). Each helper
  // holds some 0.4 MiB of its own and at most 2 MiB for the file at hand
  // (the member and the body made of it, 1 MiB each): 38 MiB for 16. This
  // process holds some 1.5 MiB of its own, BUDGET and the result read past
  // it, the one being written (1 MiB), the results being read in (the
  // pool's RECEIVING_MAX, one more for the worker waited for: 5 MiB) and
  // what its pipes gave short of a whole result (2 MiB): 18.5 MiB. That
  // leaves 7 MiB for what the allocator keeps.
  static constexpr size_t BUDGET = 8 << 20;

  // How long a wait goes on before `waitingLong` runs.
  static constexpr int LONG_WAIT_MS = 30;

  // `pool` may be null (or have no workers): every file is described here.
  // `beforeWaiting` runs before the look-ahead waits for a worker that has
  // nothing ready, or hands a file back to be described here, for the caller
  // to hand on what it has written; `waitingLong` once such a wait has lasted
  // LONG_WAIT_MS, and before a file is described here, for what is worth
  // doing only then (bringing the screen up to date).
  Lookahead(size_t count, platform::WorkerPool* pool, std::function<void()> beforeWaiting = {},
            std::function<void()> waitingLong = {});

  enum class Turn {
    DESCRIBED,  // a helper's description
    HERE,       // the caller is to describe the file itself
    END,        // after the last file, or an interrupt arrived
  };
  // Sends the workers their first files now, ahead of the first turn, so
  // that they are at work while the caller does the rest of its own start.
  void start();

  // The next file's turn.
  Turn next(describe::Description& description);

  // The bytes of the results held done, waiting for their turn.
  size_t held_bytes() const { return heldBytes_; }

 private:
  enum class State : uint8_t { WAITING, SENT, DONE, HERE };
  struct Slot {
    State state = State::WAITING;
    size_t worker = 0;
    std::string result;
  };
  struct Worker {
    bool alive = true;
    std::deque<uint64_t> outstanding;
  };

  Slot& slot(size_t file) { return slots_[file % WINDOW]; }
  size_t depth() const;
  void send_ahead(bool onlyTheNext);
  void take(platform::WorkerPool::Event& event);
  void worker_ended(size_t worker);
  void give_up_workers();

  size_t count_;
  platform::WorkerPool* pool_;
  std::function<void()> beforeWaiting_;
  std::function<void()> waitingLong_;
  std::vector<Slot> slots_;
  std::vector<Worker> workers_;
  size_t alive_ = 0;
  // The next file to hand out.
  size_t taken_ = 0;
  // Files from here on have not been sent.
  size_t sendFrom_ = 0;
  // Files before sendFrom_ to send again: their worker ended before them.
  std::deque<size_t> again_;
  size_t heldBytes_ = 0;
};

}  // namespace naro::run

#endif  // NARO_RUN_LOOKAHEAD_H_
