// Files and directories: the part of the operating system that the runs and
// the extractors use. Reading is through InputFile, writing through
// OutputFile; both are closed when they go out of scope.
#ifndef NARO_PLATFORM_FILE_SYSTEM_H_
#define NARO_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_sink.h"

namespace naro::platform {

// A regular file open for reading. Sequential reads go through a buffer of
// its own; positioned reads (the first bytes, the tail) do not move it.
class InputFile {
 public:
  enum class Status {
    OPENED,
    // Not there, or not a regular file (a directory, FIFO, socket or device):
    // nothing was opened, so nothing can block.
    NOT_REGULAR,
    // There, but it cannot be opened or examined (permissions, I/O error).
    UNREADABLE,
    // The process or the system is out of descriptors or memory, even after
    // one more try: `error` says which.
    OUT_OF_RESOURCES,
  };
  struct Opened {
    Status status = Status::UNREADABLE;
    std::unique_ptr<InputFile> file;  // set when OPENED
    // The file's modification time, known for UNREADABLE and OUT_OF_RESOURCES
    // too when the file could be looked at by name.
    bool modifiedKnown = false;
    long long modified = 0;
    int error = 0;  // errno, for OUT_OF_RESOURCES
  };
  // Opens `path` after following links, only if it is a regular file: it is
  // looked at before it is opened, so that a device is never opened at all.
  // A path of any length works.
  static Opened open_regular(const std::string& path);
  // Opens `name`, a file of the current directory that its listing found
  // regular, with one fstat and no look by name first. Opened non-blocking,
  // so a file that has become a FIFO or a device since cannot hold the run
  // up; anything but a regular file is then left out (NOT_REGULAR).
  static Opened open_listed(const char* name);

  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  int descriptor() const { return fd_; }
  // Size and modification time (seconds since the epoch) when it was opened.
  long long size() const { return size_; }
  long long modified() const { return modified_; }

  // Up to `size` bytes at `offset`; fewer at the end of the file or on a
  // read error (which read_failed() then tells). The first read at the start
  // of the file reads HEAD_BLOCK bytes and keeps them, so that what the kind
  // test, the archive readers and the tail scan then ask of a small file
  // costs no further system call, and of a larger one only the bytes past
  // the head. Nothing is read past a known end: the size the file had when
  // it was opened, or where a read came short. (A size of 0 says nothing:
  // files of /proc and the like hold bytes all the same.)
  size_t read_at(void* data, size_t size, long long offset);
  // What the kind test and the readers' first look need: a ZIP archive's
  // end, an ARJ or LHA archive's first headers.
  static constexpr size_t HEAD_BLOCK = 4 * 1024;
  // The file's first bytes as far as they are kept (none before the first
  // read at the start): a reader that looks here first reads a small file
  // only once.
  std::span<const uint8_t> held() const { return {head_.get(), headLength_}; }

  // True once a read has failed (EIO and the like): what was read short of
  // the end is then no end of the file.
  bool read_failed() const { return readFailed_; }

  // The next bytes of the sequential read, starting at the start of the
  // file (with the head block, when it is held): a block of what is
  // buffered, empty at the end of the file or on a read error. The block
  // stays valid until the next call.
  std::string_view next_block();
  // The next byte of the sequential read, or -1.
  int get_byte() {
    if (next_ == end_ && !refill()) return -1;
    return *next_++;
  }

 private:
  InputFile(int fd, long long size, long long modified);
  static Opened open_at(int dir, const char* leaf);
  bool refill();

  int fd_;
  long long size_;
  long long modified_;
  size_t pread_all(void* data, size_t size, long long offset);

  std::unique_ptr<uint8_t[]> buffer_;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool readFailed_ = false;
  // Where the file ends, as far as is known; -1 for not known.
  long long knownEnd_;
  // Where the sequential read goes on.
  long long sequential_ = 0;
  // The file's first bytes, once read: all of it when shorter than a block.
  std::unique_ptr<uint8_t[]> head_;
  size_t headLength_ = 0;
};

// An output file written in binary mode: FILE_ID.DIZ or DIR.TXT. It is never
// written through a link: a symbolic link of that name, or a file that has
// another name too (a link count over 1), is removed and the file made anew.
// Writes are buffered; a failed write or close is remembered so that it never
// passes as success. A path of any length works.
class OutputFile : public ByteSink {
 public:
  enum class Status { CREATED, CANNOT_CREATE, LOCKED, OUT_OF_RESOURCES };
  struct Created {
    Status status = Status::CANNOT_CREATE;
    std::unique_ptr<OutputFile> file;
    int error = 0;  // errno, for OUT_OF_RESOURCES
  };
  // Creates or empties the file.
  static Created create(const std::string& path);
  // Opens or creates the file and takes an exclusive advisory lock, held
  // until it is closed; what the file holds stays until empty(). A file
  // another process holds locked is left untouched (LOCKED).
  static Created open_locked(const std::string& path);
  ~OutputFile() override;

  // Empties the file, and drops what is buffered; false when that fails.
  bool empty();
  // Closes the file without a word, and removes it when this open made it:
  // a run that could not begin leaves things as they were.
  void discard();

  void write(const void* data, size_t size) override;
  using ByteSink::write;
  bool flush() override;
  // Flushes and closes; false when anything written since the creation failed.
  bool close();

 private:
  OutputFile(int fd, std::string path, bool made);
  static Created finish_open(int fd, int dir, const std::string& leaf, const std::string& path,
                             bool lock, bool made);
  bool write_out(const uint8_t* data, size_t size);

  int fd_;
  std::string path_;
  bool made_;  // this open created the file
  bool failed_ = false;
  std::string buffer_;
};

// The names of the regular files of the current directory (symbolic links
// followed), read once and sorted in byte order. Hidden names (leading '.'),
// names holding a control byte (0x01-0x1F, 0x7F: no DOS file has one, and a
// line break in a listing's header would forge an entry), directories,
// dangling links, other entries and the names `except` are left out. Names
// are kept end to end in one block, so that a directory of a hundred
// thousand files costs a few megabytes.
class DirectoryListing {
 public:
  explicit DirectoryListing(const std::vector<std::string>& except);
  ~DirectoryListing();
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;
  // False when the directory could not be read whole (opendir or readdir
  // failed, no descriptor left even after one more try): the listing is
  // then empty.
  bool read() const { return read_; }
  size_t size() const { return starts_.size(); }
  // The name of the index-th file in order; zero-terminated.
  const char* name(size_t index) const { return names_.data() + starts_[index]; }
  // The regular files that the symbolic links listed led to when the
  // directory was read, each once: descriptors (O_PATH) held for as long as
  // the listing lives. These files are read too.
  const std::vector<int>& link_targets() const { return linkTargets_; }

 private:
  void close_link_targets();

  std::string names_;
  std::vector<uint32_t> starts_;
  std::vector<int> linkTargets_;
  bool read_ = false;
};

// A file as it was found: a descriptor (O_PATH) of what `path` named when it
// was made, links followed, which stands for that file whatever the path is
// changed to later. -1 when the path led nowhere.
class FileHandle {
 public:
  explicit FileHandle(const std::string& path);
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int descriptor() const { return fd_; }

 private:
  int fd_;
};

// A descriptor (O_PATH) of what `path` names, links followed, however deep
// the path; -1 with errno set.
int open_path(const std::string& path);

// Removes a file (or a symbolic link itself); failures are ignored by callers.
// A path of any length works.
bool remove_file(const std::string& path);

// True when `path` names nothing, links followed (no such file, or a link
// that leads nowhere), as opposed to something that may not be readable.
bool names_nothing(const std::string& path);

// True when both paths name one existing file (after following links). Paths
// of any length work.
bool same_file(const std::string& first, const std::string& second);

}  // namespace naro::platform

#endif  // NARO_PLATFORM_FILE_SYSTEM_H_
