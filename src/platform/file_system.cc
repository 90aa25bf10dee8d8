// POSIX realisation of the file layer. Directory order is made deterministic
// by sorting, and dates are turned into the DOS date word the listing prints.
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "platform/interrupts.h"
#include "platform/resources.h"
#include "platform/slow_work.h"

namespace naro::platform {

namespace {

// Sequential reads fill this much at a time: a text file is read in few
// calls, and an archive's reader asks for more than a small block anyway.
constexpr size_t READ_BUFFER_SIZE = 64 * 1024;

constexpr size_t OUTPUT_BUFFER_SIZE = 32 * 1024;

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// A directory descriptor owned for the length of one call; AT_FDCWD stands
// for the current directory and is never closed.
class DirFd {
 public:
  explicit DirFd(int fd) : fd_(fd) {}
  ~DirFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0 || fd_ == AT_FDCWD; }

 private:
  int fd_;
};

int open_directory_at(int dir, const std::string& path) {
  return with_one_retry(
      [&] { return ::openat(dir, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
}

// The directory that holds the last component of `path`, opened, and that
// component in `leaf`. A directory part longer than the system's path limit
// is walked a stretch of components at a time, each opened relative to the
// one before, so a deep path works as a short one does. -1 with errno set
// when a directory on the way cannot be opened; AT_FDCWD for a bare name.
int open_parent(const std::string& path, std::string& leaf) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    leaf = path;
    return AT_FDCWD;
  }
  leaf = path.substr(slash + 1);
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  if (dir.size() < PATH_MAX) return open_directory_at(AT_FDCWD, dir);
  int at = AT_FDCWD;
  size_t from = 0;
  if (dir[0] == '/') {
    at = open_directory_at(AT_FDCWD, "/");
    if (at < 0) return -1;
  }
  for (;;) {
    while (from < dir.size() && dir[from] == '/') ++from;
    if (from == dir.size()) return at;
    // The longest stretch of whole components that fits the limit; a single
    // component past it is refused as the system refuses it.
    size_t to = dir.size();
    if (to - from >= PATH_MAX) {
      const size_t cut = dir.rfind('/', from + PATH_MAX - 1);
      to = cut != std::string::npos && cut > from ? cut : dir.find('/', from);
      if (to == std::string::npos) to = dir.size();
    }
    const int next = open_directory_at(at, dir.substr(from, to - from));
    const int error = errno;
    if (at >= 0) ::close(at);
    if (next < 0) {
      errno = error;
      return -1;
    }
    at = next;
    from = to;
  }
}

// What an open that failed with `openError` means, given a look by name
// afterwards: `st` when `statError` is 0.
InputFile::Opened failed_open(int openError, int statError, const struct stat& st) {
  InputFile::Opened opened;
  if (statError == 0) {
    if (!S_ISREG(st.st_mode)) {
      opened.status = InputFile::Status::NOT_REGULAR;
      return opened;
    }
    // The header line of a file that cannot be read still shows its date.
    opened.modifiedKnown = true;
    opened.modified = st.st_mtime;
  }
  auto gone = [](int error) { return error == ENOENT || error == ENOTDIR; };
  if (is_out_of_resources(openError)) {
    opened.status = InputFile::Status::OUT_OF_RESOURCES;
    opened.error = openError;
  } else if (gone(openError) || gone(statError) || openError == ENXIO || openError == ENODEV) {
    // Not there any more, or a socket or a device without a driver.
    opened.status = InputFile::Status::NOT_REGULAR;
  } else {
    opened.status = InputFile::Status::UNREADABLE;
  }
  return opened;
}

}  // namespace

InputFile::Opened InputFile::open_at(int dir, const char* leaf) {
  const int fd = with_one_retry(
      [&] { return ::openat(dir, leaf, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
  struct stat st {};
  if (fd < 0) {
    const int error = errno;
    // Looked at by name only now, and without a descriptor: the date of a
    // file that is there but cannot be opened, and whether it is still a
    // regular file at all.
    const int statError = ::fstatat(dir, leaf, &st, 0) == 0 ? 0 : errno;
    return failed_open(error, statError, st);
  }
  Opened opened;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    opened.status = S_ISREG(st.st_mode) ? Status::UNREADABLE : Status::NOT_REGULAR;
    ::close(fd);
    return opened;
  }
  opened.status = Status::OPENED;
  opened.modifiedKnown = true;
  opened.modified = st.st_mtime;
  opened.file.reset(new InputFile(fd, st.st_size, st.st_mtime));
  return opened;
}

InputFile::Opened InputFile::open_regular(const std::string& path) {
  std::string leaf;
  DirFd dir(open_parent(path, leaf));
  struct stat st;
  if (!dir.ok()) return failed_open(errno, errno, st);
  // Looked at before it is opened: opening a FIFO or a device could block or
  // do something to the device.
  if (::fstatat(dir.get(), leaf.c_str(), &st, 0) != 0) return failed_open(errno, errno, st);
  if (!S_ISREG(st.st_mode)) return failed_open(0, 0, st);
  // Non-blocking, should it have been swapped for a FIFO in the meantime.
  return open_at(dir.get(), leaf.c_str());
}

InputFile::Opened InputFile::open_listed(const char* name) { return open_at(AT_FDCWD, name); }

InputFile::InputFile(int fd, long long size, long long modified)
    : fd_(fd), size_(size), modified_(modified), knownEnd_(size > 0 ? size : -1) {}

InputFile::~InputFile() { ::close(fd_); }

size_t InputFile::read_at(void* data, size_t size, long long offset) {
  if (!head_ && offset == 0 && size < HEAD_BLOCK) {
    head_.reset(new uint8_t[HEAD_BLOCK]);
    headLength_ = pread_all(head_.get(), HEAD_BLOCK, 0);
  }
  // What the head holds of the range is copied; only the rest is read.
  auto* out = static_cast<uint8_t*>(data);
  size_t done = 0;
  if (head_ && offset >= 0 && static_cast<unsigned long long>(offset) < headLength_) {
    done = std::min(size, headLength_ - static_cast<size_t>(offset));
    std::memcpy(out, head_.get() + offset, done);
  }
  if (done == size) return done;
  return done + pread_all(out + done, size - done, offset + static_cast<long long>(done));
}

size_t InputFile::pread_all(void* data, size_t size, long long offset) {
  // Nothing is read at or past a known end.
  if (offset >= 0 && knownEnd_ >= 0) {
    if (offset >= knownEnd_) return 0;
    if (static_cast<unsigned long long>(knownEnd_ - offset) < size)
      size = static_cast<size_t>(knownEnd_ - offset);
  }
  auto* out = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    slow_work_ahead();
    ssize_t got = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) readFailed_ = true;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  if (done < size && !readFailed_ && offset >= 0) knownEnd_ = offset + static_cast<long long>(done);
  return done;
}

bool InputFile::refill() {
  // A long read stops at a block's end when an interrupt has come: the run
  // looks at it before it uses what was read.
  if (caught_signal() != 0) return false;
  // The sequential read starts with the head block, when it is held.
  if (sequential_ == 0 && headLength_ > 0) {
    next_ = head_.get();
    end_ = next_ + headLength_;
    sequential_ = static_cast<long long>(headLength_);
    return true;
  }
  if (!buffer_) {
    buffer_.reset(new uint8_t[READ_BUFFER_SIZE]);
    // A file read on past its first buffer is read to its end or to a
    // marker: the system may read ahead further.
    if (size_ > sequential_ + static_cast<long long>(READ_BUFFER_SIZE))
      ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  const size_t got = pread_all(buffer_.get(), READ_BUFFER_SIZE, sequential_);
  if (got == 0) return false;
  sequential_ += static_cast<long long>(got);
  next_ = buffer_.get();
  end_ = next_ + got;
  return true;
}

std::string_view InputFile::next_block() {
  if (next_ == end_ && !refill()) return {};
  std::string_view block(reinterpret_cast<const char*>(next_), static_cast<size_t>(end_ - next_));
  next_ = end_;
  return block;
}

namespace {

// The output's own flags: never through a symbolic link, and non-blocking,
// so that a FIFO of that name cannot hold the run up.
constexpr int OUTPUT_FLAGS = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

int open_output_at(int dir, const std::string& leaf, int flags) {
  return with_one_retry([&] { return ::openat(dir, leaf.c_str(), flags, 0666); });
}

OutputFile::Created failed_output(int error) {
  OutputFile::Created created;
  if (is_out_of_resources(error)) {
    created.status = OutputFile::Status::OUT_OF_RESOURCES;
    created.error = error;
  }
  return created;
}

}  // namespace

OutputFile::Created OutputFile::create(const std::string& path) {
  std::string leaf;
  DirFd dir(open_parent(path, leaf));
  if (!dir.ok()) return failed_output(errno);
  struct stat st;
  if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A link is removed, never written through; so is a file with another
    // name, which keeps what it has under that name.
    // A file with something in it is replaced by a new one rather than
    // emptied too: emptying and writing again makes the file system write
    // the new bytes out at the close, which costs a single-file run a tenth
    // of its time. One that may not be written stays, and is refused below
    // as before.
    if (S_ISLNK(st.st_mode) ||
        (S_ISREG(st.st_mode) &&
         (st.st_nlink > 1 ||
          (st.st_size != 0 && ::faccessat(dir.get(), leaf.c_str(), W_OK, 0) == 0))))
      ::unlinkat(dir.get(), leaf.c_str(), 0);
  }
  int fd = open_output_at(dir.get(), leaf, OUTPUT_FLAGS | O_CREAT);
  if (fd < 0) return failed_output(errno);
  return finish_open(fd, dir.get(), leaf, path, false, false);
}

OutputFile::Created OutputFile::open_locked(const std::string& path) {
  std::string leaf;
  DirFd dir(open_parent(path, leaf));
  if (!dir.ok()) return failed_output(errno);
  struct stat st;
  if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    ::unlinkat(dir.get(), leaf.c_str(), 0);
  // Made here only when it is not there, so that a run that cannot begin
  // removes only what it made.
  bool made = false;
  int fd = open_output_at(dir.get(), leaf, OUTPUT_FLAGS);
  if (fd < 0 && errno == ENOENT) {
    fd = open_output_at(dir.get(), leaf, OUTPUT_FLAGS | O_CREAT | O_EXCL);
    made = true;
  }
  if (fd < 0) return failed_output(errno);
  return finish_open(fd, dir.get(), leaf, path, true, made);
}

// Takes the lock, replaces a file that has another name too, and settles
// how writes wait.
OutputFile::Created OutputFile::finish_open(int fd, int dir, const std::string& leaf,
                                            const std::string& path, bool lock, bool made) {
  Created created;
  auto take_lock = [&] {
    if (!lock || ::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    created.status = errno == EWOULDBLOCK ? Status::LOCKED : Status::CANNOT_CREATE;
    ::close(fd);
    return false;
  };
  // Another run's listing is left as it is, whatever its link count.
  if (!take_lock()) return created;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return created;
  }
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
    // Linked to another name since it was looked at: made anew.
    ::close(fd);
    ::unlinkat(dir, leaf.c_str(), 0);
    fd = open_output_at(dir, leaf, OUTPUT_FLAGS | O_CREAT | O_EXCL);
    if (fd < 0) return failed_output(errno);
    made = true;
    if (!take_lock()) return created;
    if (::fstat(fd, &st) != 0) st.st_mode = 0;
  }
  // A file that is only opened is emptied at empty().
  if (!lock && S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return created;
  }
  // Writes to anything but a regular file wait as writes do.
  if (!S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  created.status = Status::CREATED;
  created.file.reset(new OutputFile(fd, path, made));
  return created;
}

bool OutputFile::empty() {
  buffer_.clear();
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;
  return (st.st_size == 0 || ::ftruncate(fd_, 0) == 0) && ::lseek(fd_, 0, SEEK_SET) == 0;
}

void OutputFile::discard() {
  buffer_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (made_) remove_file(path_);
}

OutputFile::OutputFile(int fd, std::string path, bool made)
    : fd_(fd), path_(std::move(path)), made_(made) {
  buffer_.reserve(OUTPUT_BUFFER_SIZE);
}

OutputFile::~OutputFile() { close(); }

void OutputFile::write(const void* data, size_t size) {
  if (fd_ < 0) return;
  if (buffer_.size() + size > OUTPUT_BUFFER_SIZE) flush();
  if (size >= OUTPUT_BUFFER_SIZE) {
    if (!write_all(fd_, static_cast<const uint8_t*>(data), size)) failed_ = true;
    return;
  }
  buffer_.append(static_cast<const char*>(data), size);
}

bool OutputFile::flush() {
  if (fd_ >= 0 && !buffer_.empty()) {
    if (!write_all(fd_, reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size()))
      failed_ = true;
    buffer_.clear();
  }
  return !failed_;
}

bool OutputFile::close() {
  if (fd_ < 0) return !failed_;
  flush();
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}

namespace {

// Names no DOS file has, which written into a listing could forge lines.
bool has_control_byte(const char* name) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c)
    if (*c < 0x20 || *c == 0x7F) return true;
  return false;
}

// Sorts the names' starts in byte order of the names. Each is compared first
// on its first eight bytes as one number, which settles nearly every
// comparison without reaching into the names; only names that share those
// bytes are compared whole.
void sort_by_name(const std::string& names, std::vector<uint32_t>& starts) {
  struct Keyed {
    uint64_t prefix;
    uint32_t start;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(starts.size());
  const char* base = names.data();
  for (uint32_t start : starts) {
    // Bytes past a shorter name's end count as 0, which sorts it first.
    uint64_t prefix = 0;
    const auto* name = reinterpret_cast<const unsigned char*>(base + start);
    bool ended = false;
    for (int i = 0; i < 8; ++i) {
      ended = ended || name[i] == 0;
      prefix = prefix << 8 | (ended ? 0 : name[i]);
    }
    keyed.push_back({prefix, start});
  }
  std::sort(keyed.begin(), keyed.end(), [base](const Keyed& a, const Keyed& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return std::strcmp(base + a.start, base + b.start) < 0;
  });
  for (size_t i = 0; i < keyed.size(); ++i) starts[i] = keyed[i].start;
}

// Gives this process as many descriptors as it may have, once: a directory
// of many links holds one for each file they lead to.
bool raise_descriptor_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  // No more than the kernel allows a process by default, however high the
  // hard limit.
  const rlim_t most = limit.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_max;
  if (limit.rlim_cur >= most) return false;
  limit.rlim_cur = most;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// What a symbolic link in the directory `dir` leads to, as a descriptor
// (O_PATH) taken now; -1 with errno set.
int open_link_target(int dir, const char* name) {
  int fd = ::openat(dir, name, O_PATH | O_CLOEXEC);
  if (fd < 0 && errno == EMFILE && raise_descriptor_limit())
    fd = ::openat(dir, name, O_PATH | O_CLOEXEC);
  if (fd < 0 && is_out_of_resources(errno))
    fd = with_one_retry([&] { return ::openat(dir, name, O_PATH | O_CLOEXEC); });
  return fd;
}

}  // namespace

DirectoryListing::DirectoryListing(const std::vector<std::string>& except) {
  const int fd =
      with_one_retry([] { return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) ::close(fd);
    return;
  }
  // The files links lead to, each once.
  std::set<std::pair<dev_t, ino_t>> targets;
  bool failed = false;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (item == nullptr) break;
    const char* name = item->d_name;
    if (name[0] == '.' || has_control_byte(name)) continue;
    if (std::find(except.begin(), except.end(), name) != except.end()) continue;
    unsigned char type = item->d_type;
    struct stat st;
    // Some file systems do not tell the kind.
    if (type == DT_UNKNOWN && ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    if (type == DT_LNK) {
      // Resolved once, here: the file it leads to now is the one it stands
      // for, whatever the link is changed to later.
      const int target = open_link_target(::dirfd(dir), name);
      if (target < 0) {
        if (!is_out_of_resources(errno)) continue;
        failed = true;
        break;
      }
      const bool regular = ::fstat(target, &st) == 0 && S_ISREG(st.st_mode);
      if (regular && targets.insert({st.st_dev, st.st_ino}).second)
        linkTargets_.push_back(target);
      else
        ::close(target);
      if (!regular) continue;
    } else if (type != DT_REG) {
      continue;
    }
    starts_.push_back(static_cast<uint32_t>(names_.size()));
    names_.append(name, std::strlen(name) + 1);
  }
  // A listing cut short is not the directory: none is made of it.
  read_ = errno == 0 && !failed;
  ::closedir(dir);
  if (!read_) {
    names_.clear();
    starts_.clear();
    close_link_targets();
    return;
  }
  sort_by_name(names_, starts_);
  starts_.shrink_to_fit();
  names_.shrink_to_fit();
}

DirectoryListing::~DirectoryListing() { close_link_targets(); }

void DirectoryListing::close_link_targets() {
  for (int fd : linkTargets_) ::close(fd);
  linkTargets_.clear();
}

FileHandle::FileHandle(const std::string& path) : fd_(open_path(path)) {}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

int open_path(const std::string& path) {
  if (path.size() < PATH_MAX) return ::openat(AT_FDCWD, path.c_str(), O_PATH | O_CLOEXEC);
  std::string leaf;
  const int dir = open_parent(path, leaf);
  if (dir < 0 && dir != AT_FDCWD) return -1;
  const int fd = ::openat(dir, leaf.empty() ? "." : leaf.c_str(), O_PATH | O_CLOEXEC);
  const int error = errno;
  if (dir >= 0) ::close(dir);
  errno = error;
  return fd;
}

bool remove_file(const std::string& path) {
  std::string leaf;
  DirFd dir(open_parent(path, leaf));
  return dir.ok() && ::unlinkat(dir.get(), leaf.c_str(), 0) == 0;
}

namespace {

bool stat_path(const std::string& path, struct stat& st) {
  // One look by name does for a path within the limit: the same answer as
  // through its directory, without opening and closing that.
  if (path.size() < PATH_MAX && !path.empty() && path.back() != '/')
    return ::fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0;
  std::string leaf;
  DirFd dir(open_parent(path, leaf));
  return dir.ok() && ::fstatat(dir.get(), leaf.c_str(), &st, 0) == 0;
}

}  // namespace

bool names_nothing(const std::string& path) {
  std::string leaf;
  DirFd dir(open_parent(path, leaf));
  struct stat st;
  const bool found = dir.ok() && ::fstatat(dir.get(), leaf.c_str(), &st, 0) == 0;
  const int error = errno;
  return !found && (error == ENOENT || error == ENOTDIR);
}

namespace {

}  // namespace

bool same_file(const std::string& first, const std::string& second) {
  struct stat a, b;
  if (!stat_path(first, a) || !stat_path(second, b)) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace naro::platform
