// Files of the batch scan examined ahead of their turn. Extracting a
// description mostly waits for the disk, libarchive or an archiver program, and
// none of that needs the console; so helper processes classify and describe
// the next files while the scan writes the current one, and the scan takes
// their results in directory order. Everything the user and the listing see
// happens at the file's turn, in the order a scan of one file at a time gives.
//
// A UC2 archive is examined at its turn with nothing after it under way: its
// archiver may be any program on PATH, and may change the files after it. A
// helper that finds one describes nothing for it; what was done for the files
// after it is dropped, is finished before the archive's turn, and is done
// again after it.
#ifndef NARO_RUN_LOOKAHEAD_H_
#define NARO_RUN_LOOKAHEAD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "classify/file_kind.h"
#include "platform/file_system.h"
#include "platform/worker_pool.h"

class Lookahead {
 public:
  // How many files may be under way ahead of the one being written. Their
  // descriptions are held until their turn, DESCRIBE_LIMIT bytes at most each.
  static constexpr size_t WINDOW = 512;
  // The room for a name the helpers read; a longer one is examined at its turn.
  static constexpr size_t NAME_ROOM = 256;

  struct Item {
    platform::DirectoryEntry entry;
    FileKind kind = KIND_UNKNOWN;
    // The file could not be opened to classify it.
    bool unreadable = false;
    // To be examined at its turn with process_file: a UC2 archive, or any file
    // when no helper is running.
    bool atItsTurn = false;
    // Also examined at its turn when `description.deferred` is set.
    FileDescription description;
  };

  // Starts up to `helpers` helper processes (none: every file is examined at
  // its turn). `directory` must outlive the lookahead.
  Lookahead(platform::DirectoryScan& directory, unsigned helpers);
  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

  // The next file of the directory, ready for its turn; null after the last.
  // It stays valid until the next call.
  Item* next();
  // Stops the helpers after the files they are on.
  void stop() { pool_.stop(); }

 private:
  enum class State : uint8_t {
    WAITING,  // not yet sent to a helper
    SENT,
    DONE,
    DROPPED,  // sent before a file before it was found to be examined at its
              // turn; its result is thrown away
  };
  struct Slot {
    Item item;
    State state = State::WAITING;
  };
  static constexpr size_t NONE = SIZE_MAX;

  Slot& slot(size_t index) { return slots_[index % WINDOW]; }
  char* name_room(size_t index) { return names_.data() + index % WINDOW * NAME_ROOM; }
  void fetch();
  void send_ahead();
  bool receive_one();
  void set_barrier(size_t index);
  void give_up_helpers();

  platform::DirectoryScan& directory_;
  std::vector<Slot> slots_;
  // Files [taken_, fetched_) are in the slots; the one before taken_ is the
  // one last given.
  size_t taken_ = 0;
  size_t fetched_ = 0;
  // Nothing from sendFrom_ on has been sent.
  size_t sendFrom_ = 0;
  // The first file known to be examined at its turn (or to be unreadable):
  // nothing after it is sent before its turn.
  size_t barrier_ = NONE;
  bool directoryDone_ = false;
  // The tasks of one send, kept for the next.
  std::vector<uint32_t> tasks_;
  platform::SharedBlock names_;
  platform::WorkerPool pool_;
};

#endif  // NARO_RUN_LOOKAHEAD_H_
