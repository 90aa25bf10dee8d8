// The smart floor of the batch benchmark: what a describer cannot avoid doing
// for each file of an area, and nothing more. It lists the regular files of a
// directory as the batch run does (sorted by name, hidden names and the
// listing and description files left out) and for each one:
//
//   - opens it, fstat's it and reads its first 18 bytes (its kind);
//   - ZIP: reads the tail up to the end of the central directory, walks the
//     central directory, reads the local header and the bytes of the last
//     FILE_ID.DIZ (of several the last counts) and inflates them (zlib);
//   - ARJ and LHA: walks all the headers, reads the bytes of the last
//     FILE_ID.DIZ, and decodes them where they are packed: LHA methods with liblhasa's
//     decoders, ARJ methods 1 to 3 with its -lh7- decoder (the same code with
//     a 64 KiB window, which covers ARJ's 26 KiB). ARJ method 4 has no
//     decoder here: its bytes are read and not decoded;
//   - text: reads from the start up to the end marker, or to the end of the
//     file when there is none;
//   - UC2: no decoder here; the whole file is read, the I/O a describer
//     cannot avoid;
//   - DOS and Amiga executables and DMS archives: reads the last 27000 bytes
//     and looks for the markers;
//   - anything else: nothing more;
//   - closes it.
//
// Reads go through one block of 16 KiB per file: a read that falls within
// the last block read costs no system call, so the headers of a small archive
// and its member usually come from one pread. It writes nothing but a count on
// standard output, so that the work cannot be optimised away.
//
//   smart_floor [-j N] [DIRECTORY | FILE]
//
// -j N spreads the files over N threads (0: one a usable CPU); the default is
// one, in this thread.
#include <dirent.h>
#include <fcntl.h>
#include <lha_decoder.h>
#include <sched.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t HEAD_SIZE = 18;
constexpr size_t BLOCK = 16 << 10;
constexpr off_t EMBEDDED_TAIL = 27000;
constexpr size_t ZIP_TAIL_MAX = 65535 + 22;
constexpr size_t TEXT_BLOCK = 128 << 10;

struct Tally {
  long files = 0;
  long bytesRead = 0;
  long found = 0;       // descriptions found
  long described = 0;   // bytes of them
};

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

uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool is_description_name(const char* name, size_t length) {
  // The last component of a stored path, in any letter case.
  for (size_t i = length; i > 0; --i)
    if (name[i - 1] == '/' || name[i - 1] == '\\') {
      name += i;
      length -= i;
      break;
    }
  return length == 11 && strncasecmp(name, "FILE_ID.DIZ", 11) == 0;
}

// A thread's buffer, kept from file to file: it only grows.
struct Buffer {
  unsigned char* data = nullptr;
  size_t size = 0;
  ~Buffer() { std::free(data); }
  unsigned char* at_least(size_t wanted) {
    if (wanted > size) {
      std::free(data);
      data = static_cast<unsigned char*>(std::malloc(wanted));
      if (data == nullptr) std::abort();
      size = wanted;
    }
    return data;
  }
};

thread_local Buffer blockBuffer;
thread_local Buffer textBuffer;

// One open file, read through a block (the thread's).
class File {
 public:
  File(int fd, off_t size, Tally& tally) : fd_(fd), size_(size), tally_(tally) {}

  off_t size() const { return size_; }

  // `length` bytes at `offset`, from the block when they lie in it, else by
  // one pread (of a whole block when they fit in one); nullptr past the end.
  const unsigned char* get(off_t offset, size_t length) {
    if (offset < 0 || offset + static_cast<off_t>(length) > size_) return nullptr;
    if (offset >= blockAt_ && offset + static_cast<off_t>(length) <= blockAt_ + blockLength_)
      return block_ + (offset - blockAt_);
    size_t want = std::max(length, BLOCK);
    want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(want), size_ - offset));
    block_ = blockBuffer.at_least(want);
    size_t done = 0;
    while (done < want) {
      ssize_t got = pread(fd_, block_ + done, want - done, offset + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    tally_.bytesRead += static_cast<long>(done);
    blockAt_ = offset;
    blockLength_ = static_cast<off_t>(done);
    return done >= length ? block_ : nullptr;
  }

  // Reads the tail [size - length, size) into the block.
  const unsigned char* tail(size_t length) {
    length = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(length), size_));
    return get(size_ - static_cast<off_t>(length), length);
  }

 private:
  int fd_;
  off_t size_;
  Tally& tally_;
  unsigned char* block_ = nullptr;
  off_t blockAt_ = 0;
  off_t blockLength_ = 0;
};

void found(Tally& tally, size_t bytes) {
  ++tally.found;
  tally.described += static_cast<long>(bytes);
}

// --- ZIP --------------------------------------------------------------------

// A thread's inflater, set up once and reset for every member, as a
// describer of many archives keeps one.
struct Inflater {
  z_stream stream{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

thread_local Inflater inflater;
thread_local Buffer inflated;

size_t inflate_member(const unsigned char* data, size_t packed, size_t expected) {
  z_stream& stream = inflater.stream;
  if (!inflater.ready) {
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return 0;
    inflater.ready = true;
  } else if (inflateReset(&stream) != Z_OK) {
    return 0;
  }
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(packed);
  stream.next_out = inflated.at_least(expected + 1);
  stream.avail_out = static_cast<uInt>(expected + 1);
  inflate(&stream, Z_FINISH);
  return stream.total_out;
}

void describe_zip(File& file, Tally& tally) {
  // The end record: in the last block, else within the largest comment.
  off_t end = -1;
  for (size_t span : {BLOCK, ZIP_TAIL_MAX}) {
    size_t length = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(span), file.size()));
    const unsigned char* tail = file.tail(length);
    if (tail == nullptr) return;
    for (size_t at = length >= 22 ? length - 22 + 1 : 0; at-- > 0;)
      if (std::memcmp(tail + at, "PK\5\6", 4) == 0) {
        end = file.size() - static_cast<off_t>(length) + static_cast<off_t>(at);
        break;
      }
    if (end >= 0 || static_cast<off_t>(length) == file.size()) break;
  }
  if (end < 0) return;
  const unsigned char* record = file.get(end, 22);
  if (record == nullptr) return;
  const uint32_t directorySize = u32(record + 12);
  const uint32_t directoryAt = u32(record + 16);
  const unsigned char* directory = file.get(directoryAt, directorySize);
  if (directory == nullptr) return;
  // Of several members of the name the last counts: the whole directory is
  // walked, and only that one read.
  const unsigned char* last = nullptr;
  for (size_t at = 0; at + 46 <= directorySize;) {
    const unsigned char* entry = directory + at;
    if (u32(entry) != 0x02014b50) break;
    const uint16_t nameLength = u16(entry + 28);
    const size_t next = at + 46 + nameLength + u16(entry + 30) + u16(entry + 32);
    if (next > directorySize) break;
    if (is_description_name(reinterpret_cast<const char*>(entry + 46), nameLength)) last = entry;
    at = next;
  }
  if (last == nullptr) return;
  const uint16_t method = u16(last + 10);
  const uint32_t packed = u32(last + 20);
  const uint32_t original = u32(last + 24);
  const uint32_t local = u32(last + 42);
  const unsigned char* header = file.get(local, 30);
  if (header == nullptr) return;
  const off_t dataAt = local + 30 + u16(header + 26) + u16(header + 28);
  const unsigned char* data = file.get(dataAt, packed);
  if (data == nullptr) return;
  if (method == 0) found(tally, packed);
  else if (method == 8) found(tally, inflate_member(data, packed, original));
}

// --- LHA and ARJ ------------------------------------------------------------

struct Packed {
  const unsigned char* data;
  size_t left;
};

size_t feed_decoder(void* buffer, size_t length, void* user) {
  auto* packed = static_cast<Packed*>(user);
  const size_t take = std::min(length, packed->left);
  std::memcpy(buffer, packed->data, take);
  packed->data += take;
  packed->left -= take;
  return take;
}

size_t decode(const char* method, const unsigned char* data, size_t packed, size_t original) {
  char name[6];
  std::memcpy(name, method, 5);
  name[5] = '\0';
  LHADecoderType* type = lha_decoder_for_name(name);
  if (type == nullptr) return 0;
  Packed input{data, packed};
  LHADecoder* decoder = lha_decoder_new(type, feed_decoder, &input, original);
  if (decoder == nullptr) return 0;
  uint8_t* out = inflated.at_least(original + 64);
  size_t made = 0;
  while (made < original) {
    size_t got = lha_decoder_read(decoder, out + made, original + 64 - made);
    if (got == 0) break;
    made += got;
  }
  lha_decoder_free(decoder);
  return made;
}

// The last FILE_ID.DIZ met in a walk over an archive's headers: of several
// the last counts, so a describer walks them all and reads only that one.
struct Member {
  bool met = false;
  char method[5] = {};
  off_t dataAt = 0;
  uint32_t packed = 0;
  uint32_t original = 0;
};

void read_member(File& file, const Member& member, Tally& tally) {
  if (!member.met) return;
  const unsigned char* data = file.get(member.dataAt, member.packed);
  if (data == nullptr) return;
  if (std::memcmp(member.method, "-lh0-", 5) == 0 || std::memcmp(member.method, "arj0", 4) == 0)
    found(tally, member.packed);
  else if (std::memcmp(member.method, "arj4", 4) == 0)  // no decoder: read only
    found(tally, 0);
  else if (std::memcmp(member.method, "arj", 3) == 0)
    found(tally, decode("-lh7-", data, member.packed, member.original));
  else
    found(tally, decode(member.method, data, member.packed, member.original));
}

void lha_walk(File& file, Member& last);
void arj_walk(File& file, Member& last);

void describe_lha(File& file, Tally& tally) {
  Member last;
  lha_walk(file, last);
  read_member(file, last, tally);
}

void lha_walk(File& file, Member& last) {
  off_t at = 0;
  for (;;) {
    const unsigned char* head = file.get(at, 24);
    if (head == nullptr || head[0] == 0) return;
    const int level = head[20];
    const char* method = reinterpret_cast<const char*>(head + 2);
    uint32_t packed = u32(head + 7);
    const uint32_t original = u32(head + 11);
    std::string name;
    off_t dataAt;
    if (level == 0 || level == 1) {
      const size_t base = static_cast<size_t>(head[0]) + 2;
      head = file.get(at, base);
      if (head == nullptr || 22 + static_cast<size_t>(head[21]) > base) return;
      name.assign(reinterpret_cast<const char*>(head + 22), head[21]);
      dataAt = at + static_cast<off_t>(base);
      if (level == 1) {
        // Extended headers, counted in the packed size.
        uint16_t next = u16(head + base - 2);
        while (next != 0) {
          const unsigned char* extension = file.get(dataAt, next);
          if (extension == nullptr || next < 3 || packed < next) return;
          if (extension[0] == 1) name.assign(reinterpret_cast<const char*>(extension + 1), next - 3);
          dataAt += next;
          packed -= next;
          next = u16(extension + next - 2);
        }
      }
    } else if (level == 2) {
      const uint16_t total = u16(head);
      head = file.get(at, total);
      if (head == nullptr || total < 26) return;
      for (size_t ext = 24; ext + 2 <= total;) {
        const uint16_t size = u16(head + ext);
        if (size < 3 || ext + size > total) break;
        if (head[ext + 2] == 1) name.assign(reinterpret_cast<const char*>(head + ext + 3), size - 3);
        ext += size;
      }
      dataAt = at + total;
    } else {
      return;
    }
    if (is_description_name(name.data(), name.size())) {
      last.met = true;
      std::memcpy(last.method, method, 5);
      last.dataAt = dataAt;
      last.packed = packed;
      last.original = original;
    }
    at = dataAt + packed;
  }
}

void describe_arj(File& file, Tally& tally) {
  Member last;
  arj_walk(file, last);
  read_member(file, last, tally);
}

void arj_walk(File& file, Member& last) {
  off_t at = 0;
  for (bool main = true;; main = false) {
    const unsigned char* head = file.get(at, 4);
    if (head == nullptr || head[0] != 0x60 || head[1] != 0xEA) return;
    const uint16_t size = u16(head + 2);
    if (size == 0) return;
    const unsigned char* basic = file.get(at + 4, size);
    if (basic == nullptr || size < 30) return;
    const int method = basic[5];
    const uint32_t packed = u32(basic + 12);
    const uint32_t original = u32(basic + 16);
    const char* name = reinterpret_cast<const char*>(basic + basic[0]);
    const size_t nameLength = strnlen(name, size - std::min<size_t>(basic[0], size));
    off_t next = at + 4 + size + 4;
    for (;;) {  // extended headers: a size word, the bytes and a CRC; 0 ends them
      const unsigned char* extension = file.get(next, 2);
      if (extension == nullptr) return;
      const uint16_t extended = u16(extension);
      next += 2;
      if (extended == 0) break;
      next += extended + 4;
    }
    if (!main && is_description_name(name, nameLength) && method <= 4) {
      last.met = true;
      std::memcpy(last.method, "arj", 3);
      last.method[3] = static_cast<char>('0' + method);
      last.dataAt = next;
      last.packed = packed;
      last.original = original;
    }
    at = main ? next : next + packed;
  }
}

// --- text and embedded descriptions ----------------------------------------

// Reads on from the head to `marker` (the end marker), or to the end of the
// file (without a marker: always). The marker is sought as a describer would:
// memchr to its first byte, then a comparison.
void read_to_marker(int fd, const unsigned char* head, size_t headLength, const char* marker,
                    Tally& tally) {
  const size_t markerLength = marker != nullptr ? strlen(marker) : 1;
  char* block = reinterpret_cast<char*>(textBuffer.at_least(TEXT_BLOCK + markerLength));
  std::memcpy(block, head, headLength);
  size_t have = headLength;
  long before = 0;  // bytes of the file before the block
  for (;;) {
    const char* end = block + have;
    for (const char* at = block; marker != nullptr &&
         (at = static_cast<const char*>(std::memchr(at, marker[0], end - at))) != nullptr; ++at) {
      if (static_cast<size_t>(end - at) < markerLength) break;  // kept for the next block
      if (std::memcmp(at, marker, markerLength) == 0) {
        found(tally, static_cast<size_t>(before + (at - block)));
        return;
      }
    }
    // The last bytes stay, for a marker across blocks.
    const size_t keep = std::min(have, markerLength - 1);
    std::memmove(block, block + have - keep, keep);
    before += static_cast<long>(have - keep);
    ssize_t got;
    do got = read(fd, block + keep, TEXT_BLOCK);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return;
    tally.bytesRead += got;
    have = keep + static_cast<size_t>(got);
  }
}

void describe_embedded(File& file, Tally& tally) {
  const size_t length = static_cast<size_t>(std::min<off_t>(EMBEDDED_TAIL, file.size()));
  const unsigned char* tail = file.tail(length);
  if (tail == nullptr) return;
  const auto* start = static_cast<const unsigned char*>(memmem(tail, length, "FLID", 4));
  if (start == nullptr) return;
  const size_t left = length - static_cast<size_t>(start - tail);
  const auto* stop = static_cast<const unsigned char*>(memmem(start, left, "\0\0FL", 4));
  if (stop != nullptr) found(tally, static_cast<size_t>(stop - start - 4));
}

bool is_text(const unsigned char* head, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char byte = head[i];
    if ((byte < 0x20 || byte == 0x7F) && byte != 0x0A && byte != 0x0C && byte != 0x0D &&
        byte != 0x1B)
      return false;
  }
  return true;
}

// --- one file ---------------------------------------------------------------

void describe(int dirFd, const std::string& name, Tally& tally) {
  int fd = openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  ++tally.files;
  unsigned char head[HEAD_SIZE] = {};
  ssize_t got;
  do got = read(fd, head, HEAD_SIZE);
  while (got < 0 && errno == EINTR);
  const size_t headLength = got > 0 ? static_cast<size_t>(got) : 0;
  tally.bytesRead += static_cast<long>(headLength);
  File file(fd, st.st_size, tally);
  if (std::memcmp(head, "DMS!", 4) == 0 || std::memcmp(head, "\0\0\3\363", 4) == 0 ||
      std::memcmp(head, "MZ", 2) == 0) {
    describe_embedded(file, tally);
  } else if (head[0] == 0x60 && head[1] == 0xEA && head[3] == 0 && head[4] == 0x1E &&
             head[5] == 6 && head[6] == 1 && head[7] == 0) {
    describe_arj(file, tally);
  } else if (std::memcmp(head, "PK\3\4", 4) == 0) {
    describe_zip(file, tally);
  } else if (std::memcmp(head, "UC2", 3) == 0) {
    read_to_marker(fd, head, headLength, nullptr, tally);
  } else if (head[2] == '-' && head[3] == 'l' && (head[4] == 'h' || head[4] == 'z')) {
    describe_lha(file, tally);
  } else if (is_text(head, HEAD_SIZE)) {
    read_to_marker(fd, head, headLength, "@END_FILE_ID.DIZ", tally);
  }
  close(fd);
}

unsigned usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 1;
  int argument = 1;
  if (argument + 1 < argc && strcmp(argv[argument], "-j") == 0) {
    threads = static_cast<unsigned>(atoi(argv[argument + 1]));
    if (threads == 0) threads = usable_cpus();
    argument += 2;
  }
  const char* directory = argument < argc ? argv[argument] : ".";
  struct stat given;
  std::vector<std::string> names;
  int dirFd = AT_FDCWD;
  if (stat(directory, &given) == 0 && S_ISREG(given.st_mode)) {
    names.push_back(directory);  // one file, as naro FILE reads it
  } else {
    dirFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
      std::fprintf(stderr, "smart_floor: cannot open %s: %s\n", directory, strerror(errno));
      return 1;
    }
    names = names_in(directory);
  }
  std::vector<Tally> tallies(threads);
  if (threads == 1) {
    for (const std::string& name : names) describe(dirFd, name, tallies[0]);
  } else {
    // Files are taken a few at a time, as they come, so a large one holds up
    // only its own thread.
    std::atomic<size_t> next{0};
    constexpr size_t RUN = 8;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        for (size_t first; (first = next.fetch_add(RUN)) < names.size();)
          for (size_t i = first; i < std::min(first + RUN, names.size()); ++i)
            describe(dirFd, names[i], tallies[t]);
      });
    for (std::thread& thread : pool) thread.join();
  }
  if (dirFd != AT_FDCWD) close(dirFd);
  Tally all;
  for (const Tally& one : tallies) {
    all.files += one.files;
    all.bytesRead += one.bytesRead;
    all.found += one.found;
    all.described += one.described;
  }
  std::printf("%ld files, %ld bytes read, %ld descriptions (%ld bytes)\n", all.files,
              all.bytesRead, all.found, all.described);
  return 0;
}
