// Files and directories: the small part of the operating system that the runs
// and the extractors use. Reading is through InputFile, writing through
// OutputFile; both are closed when they go out of scope.
#ifndef NARO_PLATFORM_FILE_SYSTEM_H_
#define NARO_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_sink.h"

namespace platform {

// A file open for reading, with its own read buffer for byte-at-a-time readers.
class InputFile {
 public:
  // Null when the file cannot be opened for reading.
  static std::unique_ptr<InputFile> open(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Reads up to size bytes; fewer at the end of the file, 0 at its end or on a
  // read error.
  size_t read(void* data, size_t size);
  // The next byte, or -1 at the end of the file or on a read error.
  int get_byte() {
    if (next_ == end_ && !refill()) return -1;
    return *next_++;
  }
  // Moves to `offset` bytes before the end. A target before the start of the
  // file fails and leaves the position where it was.
  bool seek_from_end(long offset);

 private:
  explicit InputFile(int fd) : fd_(fd) {}
  bool refill();

  int fd_;
  uint8_t buffer_[4096];
  const uint8_t* next_ = buffer_;
  const uint8_t* end_ = buffer_;
};

// An output file written in binary mode: FILE_ID.DIZ or DIR.TXT. Writes are
// buffered; a failed write or close is remembered so that it never passes as
// success.
class OutputFile : public ByteSink {
 public:
  // Creates or empties the file. With replaceLink, a symbolic link of that name
  // is removed first, so nothing is ever written through it. Null on failure.
  static std::unique_ptr<OutputFile> create(const std::string& path, bool replaceLink);
  ~OutputFile() override;

  void write(const void* data, size_t size) override;
  using ByteSink::write;
  bool flush() override;
  // Flushes and closes; false when anything written since the creation failed.
  bool close();
  bool failed() const { return failed_; }

 private:
  explicit OutputFile(int fd);
  bool write_out(const uint8_t* data, size_t size);

  int fd_;
  bool failed_ = false;
  std::string buffer_;
};

struct DirectoryEntry {
  std::string name;
  uint16_t dosDate = 0;
};

// The regular files of the current directory (symbolic links followed), in
// name order (byte order); hidden names (leading '.'), directories, dangling
// links, other entries and the names `except` are left out.
//
// The names are read a batch at a time: each batch is the `batchSize`
// smallest names after the last one given, from a fresh read of the
// directory, so that the memory does not grow with the directory. As every
// read goes through the whole directory, one of more than eight batches is
// read in batches of an eighth of it instead. A directory of up to
// `batchSize` files is read once, as a whole, and that first read also counts
// the directory's entries. An entry is looked at (regular file or not, and its
// date) when it is given, as a directory search reads the next entry: a file
// that has gone by then is left out, and one that turns up later in the run is
// given if its name comes after the batch being given.
class DirectoryScan {
 public:
  static constexpr size_t BATCH_SIZE = 4096;

  // Reads the first batch.
  explicit DirectoryScan(std::vector<std::string> except, size_t batchSize = BATCH_SIZE);
  // How many entries the directory had at the first read.
  int counted() const { return counted_; }
  // The next entry; false after the last.
  bool next(DirectoryEntry& entry);

 private:
  void read_batch();

  std::vector<std::string> except_;
  size_t batchSize_;
  // The names of the batch being given, in order.
  std::vector<std::string> batch_;
  size_t given_ = 0;
  // The greatest name of the batches read so far.
  std::string last_;
  bool started_ = false;
  bool finished_ = false;
  int counted_ = 0;
};

// The DOS date word of a time in local time: day in bits 0-4, month in bits
// 5-8, year - 1980 in bits 9-15; clamped to 1980-01-01 .. 2107-12-31.
uint16_t dos_date_from_time(long long seconds);

// Removes a file (or a symbolic link itself); failures are ignored by callers.
bool remove_file(const std::string& path);

// Renames `from` to `to`, replacing `to`; across file systems, copies and then
// removes `from`. A symbolic link at `to` is replaced, never written through.
bool move_file(const std::string& from, const std::string& to);

// The program's own resolved path: /proc/self/exe, else argument 0.
std::string program_path(const char* argument0);

// Fixes the local time zone for the whole run. With TZ unset the C library
// looks at /etc/localtime again for every time it converts, and a ZIP archive
// has a date for every member; TZ=:/etc/localtime names the same zone and is
// read once.
void settle_time_zone();

// Ends the process with `status`, flushing and closing the standard streams
// and every output file still open, as a normal exit does. A hook set with
// set_exit_hook runs first (the batch run stops its helper threads there).
[[noreturn]] void exit_process(int status);
void set_exit_hook(void (*hook)());

}  // namespace platform

#endif  // NARO_PLATFORM_FILE_SYSTEM_H_
