// Files of the batch scan examined ahead of their turn. Extracting a
// description mostly waits for the disk, libarchive or an archiver program, and
// none of that needs the console; so helper processes describe the next files
// while the scan writes the current one, and the scan takes their results in
// directory order. Everything the user and the listing see happens at the
// file's turn, in the order a scan of one file at a time gives.
#ifndef NARO_RUN_LOOKAHEAD_H_
#define NARO_RUN_LOOKAHEAD_H_

#include <string>
#include <vector>

#include "classify/file_kind.h"
#include "platform/worker_pool.h"

class Lookahead {
 public:
  // How many files may be classified ahead of the one being written.
  static constexpr size_t WINDOW = 512;

  struct Item {
    std::string name;
    FileKind kind = KIND_UNKNOWN;
    // The file could not be opened to classify it.
    bool unreadable = false;
    // Examined at its turn with process_file, and nothing after it ahead of
    // it: UC2 archives, whose archiver may be any program on PATH.
    bool atItsTurn = false;
    FileDescription description;
    bool ready = false;
  };

  // Starts up to `helpers` helper processes (none: every file is examined at
  // its turn).
  Lookahead(std::vector<std::string> names, unsigned helpers);
  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

  // The item of file `index`, classified, and described unless it is to be
  // examined at its turn or is unreadable. Files are taken in order.
  Item& take(size_t index);
  // Stops the helpers after the files they are on.
  void stop() { pool_.stop(); }

 private:
  void classify_ahead(size_t current);
  void wait_for(Item& item);

  std::vector<Item> items_;
  size_t classified_ = 0;
  bool barrier_ = false;
  platform::WorkerPool pool_;
};

#endif  // NARO_RUN_LOOKAHEAD_H_
