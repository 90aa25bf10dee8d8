// Files of the batch scan examined ahead of their turn. Extracting a
// description mostly waits for the disk, libarchive or an archiver program, and
// none of that needs the console; so helper processes describe the next files
// while the scan writes the current one, and the scan takes their results in
// directory order. Everything the user and the listing see happens at the
// file's turn, in the order a scan of one file at a time gives.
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
  // How many files may be classified ahead of the one being written.
  static constexpr size_t WINDOW = 512;

  struct Item {
    FileKind kind = KIND_UNKNOWN;
    // The file could not be opened to classify it.
    bool unreadable = false;
    // Examined at its turn with process_file, and nothing after it ahead of
    // it: UC2 archives, whose archiver may be any program on PATH.
    bool atItsTurn = false;
    bool ready = false;
  };

  // Starts up to `helpers` helper processes (none: every file is examined at
  // its turn). `entries` must outlive the lookahead.
  Lookahead(const std::vector<platform::DirectoryEntry>& entries, unsigned helpers);
  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

  // The item of file `index`, classified, and described unless it is to be
  // examined at its turn or is unreadable. Files are taken in order.
  const Item& take(size_t index);
  // The description of the file last taken; it may be emptied.
  FileDescription& description(size_t index) { return descriptions_[index % WINDOW]; }
  // Stops the helpers after the files they are on.
  void stop() { pool_.stop(); }

 private:
  void classify_ahead(size_t current);
  void wait_for(size_t index);
  void mark_done(size_t index) { items_[index].ready = true; }

  const std::vector<platform::DirectoryEntry>& entries_;
  // Small, as there is one for every file of the directory; the descriptions
  // live in a ring of WINDOW slots, as no more are ever under way.
  std::vector<Item> items_;
  std::vector<FileDescription> descriptions_;
  size_t classified_ = 0;
  bool barrier_ = false;
  platform::WorkerPool pool_;
};

#endif  // NARO_RUN_LOOKAHEAD_H_
