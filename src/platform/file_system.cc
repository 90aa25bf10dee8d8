// POSIX realisation of the file layer. Directory order is made deterministic
// by sorting, and dates are turned into the DOS date word the listing prints.
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/interrupts.h"

namespace platform {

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

}  // namespace

InputFile::Opened InputFile::open_regular(const std::string& path) {
  Opened opened;
  struct stat st;
  // Looked at before it is opened: opening a FIFO or a device could block or
  // do something to the device.
  if (::stat(path.c_str(), &st) != 0) {
    opened.status = errno == ENOENT || errno == ENOTDIR ? Status::NOT_REGULAR : Status::UNREADABLE;
    return opened;
  }
  if (!S_ISREG(st.st_mode)) {
    opened.status = Status::NOT_REGULAR;
    return opened;
  }
  // Non-blocking, should it have been swapped for a FIFO in the meantime.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    opened.status = errno == ENOENT ? Status::NOT_REGULAR : Status::UNREADABLE;
    return opened;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    opened.status = S_ISREG(st.st_mode) ? Status::UNREADABLE : Status::NOT_REGULAR;
    ::close(fd);
    return opened;
  }
  opened.status = Status::OPENED;
  opened.file.reset(new InputFile(fd, st.st_size, st.st_mtime));
  return opened;
}

InputFile::InputFile(int fd, long long size, long long modified)
    : fd_(fd), size_(size), modified_(modified) {}

InputFile::~InputFile() { ::close(fd_); }

size_t InputFile::read_at(void* data, size_t size, long long offset) {
  auto* out = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t got = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool InputFile::refill() {
  // A long read stops at a block's end when an interrupt has come: the run
  // looks at it before it uses what was read.
  if (caught_signal() != 0) return false;
  if (!buffer_) buffer_.reset(new uint8_t[READ_BUFFER_SIZE]);
  ssize_t got;
  do {
    got = ::read(fd_, buffer_.get(), READ_BUFFER_SIZE);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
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

OutputFile::Created OutputFile::create(const std::string& path, bool lock) {
  Created created;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) ::unlink(path.c_str());
    // Without a lock to keep, a file with something in it is replaced by a
    // new one rather than emptied: emptying and writing again makes the file
    // system write the new bytes out at the close, which costs a single-file
    // run a tenth of its time. One that may not be written stays, and is
    // refused below as before.
    if (!lock && S_ISREG(st.st_mode) && st.st_size != 0 && ::access(path.c_str(), W_OK) == 0)
      ::unlink(path.c_str());
  }
  // Emptied only once it is ours: a file another run holds locked is left
  // as it is.
  // Non-blocking, so that a FIFO of that name cannot hold the run up.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                  0666);
  if (fd < 0) return created;
  if (lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    created.status = errno == EWOULDBLOCK ? Status::LOCKED : Status::CANNOT_CREATE;
    return created;
  }
  if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return created;
  }
  // Writes to anything but a regular file wait as writes do.
  if (!S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  created.status = Status::CREATED;
  created.file.reset(new OutputFile(fd));
  return created;
}

OutputFile::OutputFile(int fd) : fd_(fd) { buffer_.reserve(OUTPUT_BUFFER_SIZE); }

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

bool is_regular(const dirent& item) {
  if (item.d_type == DT_REG) return true;
  // Links are followed, and some file systems do not tell the kind.
  if (item.d_type != DT_LNK && item.d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::stat(item.d_name, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

DirectoryListing::DirectoryListing(const std::vector<std::string>& except) {
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return;
  while (const dirent* item = ::readdir(dir)) {
    const char* name = item->d_name;
    if (name[0] == '.' || !is_regular(*item)) continue;
    if (std::find(except.begin(), except.end(), name) != except.end()) continue;
    starts_.push_back(static_cast<uint32_t>(names_.size()));
    names_.append(name, std::strlen(name) + 1);
  }
  ::closedir(dir);
  const char* base = names_.data();
  std::sort(starts_.begin(), starts_.end(), [base](uint32_t a, uint32_t b) {
    return std::strcmp(base + a, base + b) < 0;
  });
  starts_.shrink_to_fit();
  names_.shrink_to_fit();
}

uint16_t dos_date_from_time(long long seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return (0 << 9) | (1 << 5) | 1;
  int year = local.tm_year + 1900;
  if (year < 1980) return (0 << 9) | (1 << 5) | 1;
  if (year > 2107) return static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
  return static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) |
                               local.tm_mday);
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool same_file(const std::string& first, const std::string& second) {
  struct stat a, b;
  if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string program_path(const char* argument0) {
  char resolved[4096];
  ssize_t length = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (length > 0) return std::string(resolved, static_cast<size_t>(length));
  return argument0 != nullptr ? std::string(argument0) : std::string();
}

void settle_time_zone() {
  // Read when a time is first converted, which a single-file run of most
  // kinds never does.
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
}

void open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // The lowest free number is the closed one.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

unsigned usable_cpus() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace platform
