// POSIX realisation of the file layer. Directory order is made deterministic by
// sorting, and dates are turned into the DOS date word the listing prints.
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform {

std::unique_ptr<InputFile> InputFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<InputFile>(new InputFile(fd));
}

InputFile::~InputFile() { ::close(fd_); }

bool InputFile::refill() {
  ssize_t got;
  do {
    got = ::read(fd_, buffer_, sizeof buffer_);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  next_ = buffer_;
  end_ = buffer_ + got;
  return true;
}

size_t InputFile::read(void* data, size_t size) {
  auto* out = static_cast<uint8_t*>(data);
  size_t done = 0;
  // Bytes already buffered by get_byte come first.
  while (done < size && next_ != end_) out[done++] = *next_++;
  while (done < size) {
    ssize_t got = ::read(fd_, out + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool InputFile::seek_from_end(long offset) {
  // Buffered bytes belong to the old position.
  next_ = end_ = buffer_;
  return ::lseek(fd_, -static_cast<off_t>(offset), SEEK_END) >= 0;
}

// Output files still open, so that an early end of the process still writes
// out what they buffer, as the normal exit of a C program does for its streams.
static std::vector<OutputFile*>& open_output_files() {
  static std::vector<OutputFile*> files;
  return files;
}

constexpr size_t OUTPUT_BUFFER_SIZE = 32768;

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path, bool replaceLink) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (replaceLink) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
    flags |= O_NOFOLLOW;
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return nullptr;
  return std::unique_ptr<OutputFile>(new OutputFile(fd));
}

OutputFile::OutputFile(int fd) : fd_(fd) {
  buffer_.reserve(OUTPUT_BUFFER_SIZE);
  open_output_files().push_back(this);
}

OutputFile::~OutputFile() { close(); }

void OutputFile::write(const void* data, size_t size) {
  if (fd_ < 0) return;
  if (buffer_.size() + size > OUTPUT_BUFFER_SIZE) flush();
  if (size >= OUTPUT_BUFFER_SIZE) {
    if (!write_out(static_cast<const uint8_t*>(data), size)) failed_ = true;
    return;
  }
  buffer_.append(static_cast<const char*>(data), size);
}

bool OutputFile::write_out(const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t put = ::write(fd_, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool OutputFile::flush() {
  if (fd_ >= 0 && !buffer_.empty()) {
    if (!write_out(reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size()))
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
  auto& files = open_output_files();
  files.erase(std::remove(files.begin(), files.end(), this), files.end());
  return !failed_;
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

namespace {

// Whether the directory entry may be a regular file, from its kind alone:
// links are followed, and some file systems do not tell the kind.
bool may_be_regular(const dirent& item) {
  return item.d_type == DT_REG || item.d_type == DT_LNK || item.d_type == DT_UNKNOWN;
}

bool is_regular(const dirent& item) {
  if (item.d_type == DT_REG) return true;
  struct stat st;
  return may_be_regular(item) && ::stat(item.d_name, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_excepted(const std::vector<std::string>& except, const char* name) {
  return std::find(except.begin(), except.end(), name) != except.end();
}

}  // namespace

DirectoryScan::DirectoryScan(std::vector<std::string> except, size_t batchSize)
    : except_(std::move(except)), batchSize_(batchSize == 0 ? 1 : batchSize) {
  read_batch();
}

bool DirectoryScan::next(DirectoryEntry& entry) {
  for (;;) {
    while (given_ == batch_.size()) {
      if (finished_) return false;
      read_batch();
    }
    std::string& name = batch_[given_++];
    struct stat st;
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    entry.name = std::move(name);
    entry.dosDate = dos_date_from_time(st.st_mtime);
    return true;
  }
}

void DirectoryScan::read_batch() {
  // The first read counts the whole directory as well.
  const bool counting = !started_;
  given_ = 0;
  // The batch is gathered as a heap with its greatest name on top, so that it
  // never holds more than batchSize_ names.
  std::vector<std::string>& names = batch_;
  names.clear();
  names.reserve(batchSize_);
  bool more = false;
  DIR* dir = ::opendir(".");
  if (dir == nullptr) {
    finished_ = true;
    return;
  }
  while (const dirent* item = ::readdir(dir)) {
    const char* name = item->d_name;
    if (name[0] == '.' || !may_be_regular(*item) || is_excepted(except_, name)) continue;
    if (counting && is_regular(*item)) ++counted_;
    if (started_ && std::strcmp(name, last_.c_str()) <= 0) continue;
    if (names.size() < batchSize_) {
      names.emplace_back(name);
      std::push_heap(names.begin(), names.end());
      continue;
    }
    more = true;
    if (std::strcmp(name, names.front().c_str()) >= 0) continue;
    std::pop_heap(names.begin(), names.end());
    names.back() = name;
    std::push_heap(names.begin(), names.end());
  }
  ::closedir(dir);
  std::sort_heap(names.begin(), names.end());
  // Every read goes through the whole directory, so a large one is read in
  // larger batches: nine reads at most.
  if (counting) batchSize_ = std::max(batchSize_, static_cast<size_t>(counted_) / 8);
  finished_ = !more;
  if (names.empty()) return;
  last_ = names.back();
  started_ = true;
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

static bool copy_then_remove(const std::string& from, const std::string& to) {
  auto in = InputFile::open(from);
  if (!in) return false;
  auto out = OutputFile::create(to, true);
  if (!out) return false;
  uint8_t block[16384];
  while (size_t got = in->read(block, sizeof block)) out->write(block, got);
  if (!out->close()) return false;
  return ::unlink(from.c_str()) == 0;
}

bool move_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  return copy_then_remove(from, to);
}

std::string program_path(const char* argument0) {
  char resolved[4096];
  ssize_t length = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (length > 0) return std::string(resolved, static_cast<size_t>(length));
  return argument0 != nullptr ? std::string(argument0) : std::string();
}

void settle_time_zone() {
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
}

static void (*exitHook)() = nullptr;

void set_exit_hook(void (*hook)()) { exitHook = hook; }

void exit_process(int status) {
  if (exitHook != nullptr) exitHook();
  // Closing removes the file from the list.
  while (!open_output_files().empty()) open_output_files().back()->close();
  std::exit(status);
}

}  // namespace platform
