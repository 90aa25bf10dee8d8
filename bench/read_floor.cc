// The read floor of the batch benchmark: the least work any describer of a file
// area must do. It lists the regular files of a directory as the batch run does
// (sorted by name, hidden names and the listing and description files left
// out), and for each one opens it, reads its first 18 bytes (enough to tell its
// kind) and its last 27000 bytes (where embedded descriptions and an archive's
// directory live), and closes it. It decodes nothing and writes nothing; what
// it prints is only a count, so that the reads cannot be optimised away.
//
//   read_floor [DIRECTORY]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t HEAD_SIZE = 18;
constexpr off_t TAIL_SIZE = 27000;

bool is_listed(const char* name) {
  return name[0] != '.' && strcmp(name, "DIR.TXT") != 0 && strcmp(name, "FILE_ID.DIZ") != 0;
}

std::vector<std::string> names_in(const char* directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory);
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir))
    if (is_listed(entry->d_name)) names.push_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

size_t read_some(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = read(fd, buffer + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// Bytes read from one file; -1 when it is not a regular file we can open.
long read_file(int dirFd, const std::string& name, char* buffer) {
  int fd = openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  long total = static_cast<long>(read_some(fd, buffer, HEAD_SIZE));
  // A file shorter than the tail is read from its start, as the scan does.
  if (lseek(fd, -TAIL_SIZE, SEEK_END) < 0) lseek(fd, 0, SEEK_SET);
  total += static_cast<long>(read_some(fd, buffer, TAIL_SIZE));
  close(fd);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const char* directory = argc > 1 ? argv[1] : ".";
  int dirFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    std::fprintf(stderr, "read_floor: cannot open %s: %s\n", directory, strerror(errno));
    return 1;
  }
  static char buffer[TAIL_SIZE];
  long files = 0;
  long bytes = 0;
  for (const std::string& name : names_in(directory)) {
    long got = read_file(dirFd, name, buffer);
    if (got < 0) continue;
    ++files;
    bytes += got;
  }
  close(dirFd);
  std::printf("%ld files, %ld bytes read\n", files, bytes);
  return 0;
}
