// Fixtures for the tests: see fixtures.h. The LHA and deflate64 writers here
// only store data; they exist because no packer in the build environment writes
// those forms.
#include "fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/process.h"

namespace fixtures {

// Appends the low 16 bits, low byte first whatever the host's byte order; higher bits are dropped
// without an error, so 0x12345 goes out as 45 23. The two wider writers build on it, and the ZIP,
// LHA and ARJ headers below are put together field by field with these helpers.
void put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

// Low half first, so the signature 0x04034B50 comes out as the bytes 50 4B 03 04.
void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

void put64(std::string& out, uint64_t value) {
  put32(out, static_cast<uint32_t>(value));
  put32(out, static_cast<uint32_t>(value >> 32));
}

// The CRC-16 that LHA uses: reflected polynomial 0xA001, starting at 0 with no final inversion.
// Empty input gives 0, and "123456789" gives 0xBB3D.
uint16_t crc16(const std::string& bytes) {
  uint16_t crc = 0;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

namespace {

// 1994-06-01 12:00:00 in MS-DOS form, for headers that need a date.
constexpr uint16_t DOS_TIME = 12 << 11;
// The year counts from 1980 in the top seven bits, the month takes bits 5 to 8 and the day the low
// five: 14, 6 and 1 make 0x1CC1.
constexpr uint16_t DOS_DATE = ((1994 - 1980) << 9) | (6 << 5) | 1;
// The same noon taken as UTC: 8917.5 days of 86400 seconds since 1970.
constexpr time_t UNIX_TIME = 770472000;

// Always throws, so callers go on as if the condition they tested were false.
void fail(const std::string& what) { throw std::runtime_error(what); }

// The caller makes sure that at + 1 is inside the string. The casts keep a byte of 0x80 or more
// from being sign-extended over the upper bits where char is signed.
uint32_t get16(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
}

uint32_t get32(const std::string& bytes, size_t at) {
  return get16(bytes, at) | get16(bytes, at + 2) << 16;
}

// libarchive's codes get more negative as they get worse, so OK and a warning both pass here. The
// error string can be null, and a std::string can't be built from null, hence the "?".
void check(archive* a, int status, const char* what) {
  if (status < ARCHIVE_WARN) {
    fail(std::string(what) + ": " + (archive_error_string(a) ? archive_error_string(a) : "?"));
  }
}

// The compression method is set on the writer before each header, so one archive can mix stored
// and deflated entries.
void add_zip_entry(archive* a, const ZipEntry& entry) {
  check(a,
        entry.method == ZipMethod::STORED ? archive_write_zip_set_compression_store(a)
                                          : archive_write_zip_set_compression_deflate(a),
        "zip method");
  // Owned from here on, because any check below may throw.
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> owned(archive_entry_new(),
                                                                archive_entry_free);
  archive_entry* e = owned.get();
  archive_entry_set_pathname(e, entry.name.c_str());
  archive_entry_set_mtime(e, UNIX_TIME, 0);
  if (entry.symlink) {
    archive_entry_set_filetype(e, AE_IFLNK);
    archive_entry_set_perm(e, 0777);
    // For a symlink the entry's bytes are the link target. It travels with the header, so no data
    // is written for it further down.
    archive_entry_set_symlink(e, entry.bytes.c_str());
  } else if (entry.directory) {
    archive_entry_set_filetype(e, AE_IFDIR);
    archive_entry_set_perm(e, 0755);
  } else {
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(entry.bytes.size()));
  }
  check(a, archive_write_header(a, e), "zip header");
  if (!entry.symlink && !entry.directory && !entry.bytes.empty() &&
      archive_write_data(a, entry.bytes.data(), entry.bytes.size()) < 0) {
    fail("zip data");
  }
}

// Builds the part of the header that levels 0 and 1 share, from the method onwards. The size and
// checksum bytes that precede it are left to lha_member, since level 1 still adds to the body. The
// CRC is that of the unpacked bytes.
std::string lha_header_level0(const LhaEntry& entry, uint32_t compressedSize) {
  std::string body = entry.method;
  put32(body, compressedSize);
  put32(body, static_cast<uint32_t>(entry.bytes.size()));
  put16(body, DOS_TIME);
  put16(body, DOS_DATE);
  body += '\x20';  // archive attribute
  body += static_cast<char>(entry.level);
  body += static_cast<char>(entry.name.size());
  body += entry.name;
  put16(body, crc16(entry.bytes));
  return body;
}

std::string lha_member(const LhaEntry& entry) {
  // A level-1 extension is its type, its data, and the size of the next one.
  std::string extension;
  // A negative mode means no extension; mode 0 is a real value and is written.
  if (entry.level == 1 && entry.unixMode >= 0) {
    extension += '\x50';
    put16(extension, static_cast<uint32_t>(entry.unixMode));
    // A next size of 0 ends the chain. The extension is then 5 bytes long, so 10 bytes of data
    // give a compressed size of 15 while the original size stays 10.
    put16(extension, 0);
  }
  // Level 1 counts the extensions in the compressed size.
  uint32_t compressedSize = static_cast<uint32_t>(entry.bytes.size() + extension.size());
  std::string body = lha_header_level0(entry, compressedSize);
  if (entry.level == 1) {
    body += entry.os;
    // The size of the first extension: 5 when there is a mode, or 0, which ends the chain at once.
    put16(body, static_cast<uint32_t>(extension.size()));
  }
  // The header's size has a single byte to go in. With a five-character method, a level-0 body
  // takes 22 bytes besides the name, which leaves 233 for the name.
  if (body.size() > 255) fail("lha name too long");
  // The checksum covers the body alone, not the two bytes in front of it, the extension or the
  // data.
  unsigned sum = 0;
  for (unsigned char byte : body) sum += byte;
  std::string member;
  member += static_cast<char>(body.size());
  member += static_cast<char>(sum & 0xFF);
  return member + body + extension + entry.bytes;
}

}  // namespace

// The base given wins, then TMPDIR, then /tmp; an empty TMPDIR counts as unset.
TempDir::TempDir(const std::string& base) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = (!base.empty()            ? base
                         : tmp != nullptr && *tmp ? std::string(tmp)
                                                  : "/tmp") +
                        "/naro-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so the pattern is the directory's real name only after
  // this call.
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // Open up what a test made read-only, so that all of it can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // is_directory follows links, and so does chmod: without the second test a link to a directory
    // would change the mode of its target, perhaps outside this tree. The mode is set before the
    // iterator moves on, so that it can descend.
    if (it->is_directory(error) && !it->is_symlink(error)) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, error);
  // remove_all works with whole paths and can fail on a tree nested too deep for one; remove_tree
  // goes down through directory descriptors instead. Errors are collected, not thrown, as this is
  // a destructor.
  if (error) remove_tree(path_);
}

// Runs the function in a forked process and returns the report it filled in, so changes to
// process-wide state stay in the child. A child that dies before it writes gives an empty report.
std::string report_from_child(const std::function<void(std::string& report)>& child) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    std::string report;
    child(report);
    // A write to a pipe may take only part of the data, so this goes on from where the last one
    // stopped.
    for (size_t done = 0; done < report.size();) {
      ssize_t wrote = write(pipeFds[1], report.data() + done, report.size() - done);
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    // Skips the exit handlers and the stdio buffers inherited from the parent, which would
    // otherwise run and be flushed in both processes.
    _exit(0);
  }
  // While the parent held a write end of its own, the read loop would never see the end of the
  // data.
  close(pipeFds[1]);
  std::string report;
  char block[4096];
  ssize_t got;
  // Read to the end before waiting: a child with more to report than the pipe holds would block in
  // write while the parent blocked in waitpid.
  while ((got = read(pipeFds[0], block, sizeof block)) > 0)
    report.append(block, static_cast<size_t>(got));
  close(pipeFds[0]);
  // After a failed fork pid is -1, which would make waitpid wait for any child at all.
  if (pid > 0) waitpid(pid, nullptr, 0);
  return report;
}

// The old directory is saved and the C buffer freed before chdir, so a throw from there leaks
// nothing and leaves the process where it was.
ScopedCwd::ScopedCwd(const std::string& dir) {
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) fail("getcwd");
  saved_ = cwd;
  free(cwd);
  if (chdir(dir.c_str()) != 0) fail("chdir " + dir);
}

ScopedCwd::~ScopedCwd() {
  // A destructor can't throw, and going on would run later code in the wrong directory.
  if (chdir(saved_.c_str()) != 0) std::abort();
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value, bool unset)
    : name_(name) {
  const char* old = getenv(name.c_str());
  // Kept apart from the value, so that a variable that was set but empty comes back empty rather
  // than unset.
  hadValue_ = old != nullptr;
  // Copied before the change below, which may invalidate the pointer getenv returned.
  if (hadValue_) saved_ = old;
  if (unset) {
    unsetenv(name.c_str());
  } else {
    setenv(name.c_str(), value.c_str(), 1);
  }
}

ScopedEnv::~ScopedEnv() {
  if (hadValue_) {
    setenv(name_.c_str(), saved_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// The script ends each argument with a bar, so the arguments "a b" and "c" are logged as "a b|c|".
// Each run overwrites the log. The rest follows as shell code and, when it isn't empty, decides
// the exit status.
void write_logging_script(const std::string& path, const std::string& logDir,
                          const std::string& rest) {
  write_file(path,
             "#!/bin/sh\n"
             "log=" + logDir + "\n"
             "for arg in \"$@\"; do printf '%s|' \"$arg\"; done > \"$log/args\"\n"
             "pwd > \"$log/cwd\"\n" + rest);
  chmod(path.c_str(), 0755);
}

// A file that can't be opened reads as an empty string; use exists to tell the two apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) fail("write " + path);
}

// lstat doesn't follow links, so a dangling symlink counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The CRC-32 of ZIP and ARJ: it starts with all bits set and is inverted at the end. Empty input
// gives 0, and "123456789" gives 0xCBF43926.
uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

// The format comes first because the options belong to it, and both are set before the file is
// opened.
std::string make_zip(const std::string& path, const std::vector<ZipEntry>& entries,
                     bool encrypted) {
  std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
  archive* a = writer.get();
  check(a, archive_write_set_format_zip(a), "zip format");
  if (encrypted) {
    check(a, archive_write_set_format_option(a, "zip", "encryption", "zipcrypt"), "zip encryption");
    check(a, archive_write_set_passphrase(a, "secret"), "zip passphrase");
  }
  check(a, archive_write_open_filename(a, path.c_str()), "zip open");
  for (const ZipEntry& entry : entries) add_zip_entry(a, entry);
  // Closing writes the central directory. It is done here so that a failure is seen, since the
  // owner's free discards its result.
  check(a, archive_write_close(a), "zip close");
  return path;
}

// A stored block has the same form in deflate and deflate64, so labelling such a stream method 9
// makes it a valid deflate64 member.
std::string make_deflate64_zip(const std::string& path, const std::vector<ArchiveFile>& members) {
  RawZip zip;
  for (const ArchiveFile& member : members) {
    zip.members.push_back(zip_member(member.name, member.bytes, 9));
    zip.members.back().madeBy = 21;
  }
  write_file(path, raw_zip(zip));
  return path;
}

namespace {

std::string deflated(const std::string& bytes) {
  z_stream stream{};
  // Negative window bits give a raw deflate stream without zlib's header and trailer, as ZIP keeps
  // its own CRC and sizes.
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    fail("deflateInit2");
  // The bound depends on the settings above, so it is asked for after the init. It leaves room to
  // finish in a single call.
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) fail("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Stored blocks, BFINAL on the last: BTYPE 00, then LEN and its complement.
std::string stored_blocks(const std::string& bytes) {
  std::string out;
  size_t at = 0;
  // Runs at least once, so empty input still gives a final block: 01 00 00 FF FF.
  do {
    // LEN has 16 bits. 70000 bytes become a block of 65535 that starts with 0 and a last one of
    // 4465 that starts with 1.
    const size_t length = std::min<size_t>(bytes.size() - at, 0xFFFF);
    // The three header bits sit at the low end of the byte and the rest is padding; as stored data
    // ends on a byte boundary, each block header starts on a fresh byte.
    out += static_cast<char>(at + length == bytes.size() ? 1 : 0);
    put16(out, static_cast<uint32_t>(length));
    put16(out, static_cast<uint32_t>(length) ^ 0xFFFF);
    out += bytes.substr(at, length);
    at += length;
  } while (at < bytes.size());
  return out;
}

std::string bzip2ed(const std::string& bytes) {
  // The room bzip2 asks for in the worst case: one percent more than the input, plus 600 bytes.
  // The call replaces this length with the size it used.
  unsigned length = static_cast<unsigned>(bytes.size() + bytes.size() / 100 + 600);
  std::string out(length, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(bytes.data()),
                               static_cast<unsigned>(bytes.size()), 9, 0, 30) != BZ_OK)
    fail("bzip2");
  out.resize(length);
  return out;
}

// ZIP's LZMA form: the encoder's version, the size of the properties, the
// properties, and LZMA's raw stream.
std::string lzma_zip_form(const std::string& bytes, bool endMarker) {
  lzma_options_lzma options;
  // This returns true on failure, unlike the other liblzma calls here, which return a status.
  if (lzma_lzma_preset(&options, 6)) fail("lzma preset");
  // Without the marker a reader can find the end only from the uncompressed size in the ZIP
  // headers.
  options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  options.ext_size_low = static_cast<uint32_t>(bytes.size());
  options.ext_size_high = 0;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t properties[5];
  // The properties are taken through the plain LZMA1 filter with the same options, so they
  // describe the stream that the extended filter writes.
  lzma_filter plain = {LZMA_FILTER_LZMA1, &options};
  if (lzma_properties_encode(&plain, properties) != LZMA_OK) fail("lzma properties");
  std::string out = "\x10\x02";
  put16(out, 5);
  out.append(reinterpret_cast<const char*>(properties), 5);
  // Room for data that doesn't compress; the fixed part covers tiny and empty input.
  std::string data(bytes.size() + bytes.size() / 2 + 1024, '\0');
  size_t length = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(bytes.data()),
                             bytes.size(), reinterpret_cast<uint8_t*>(data.data()), &length,
                             data.size()) != LZMA_OK)
    fail("lzma");
  return out + data.substr(0, length);
}

std::string xzed(const std::string& bytes) {
  std::string out(lzma_stream_buffer_bound(bytes.size()), '\0');
  // liblzma takes this as the position to write at and moves it on, so it has to start at 0.
  size_t length = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                              reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              reinterpret_cast<uint8_t*>(out.data()), &length,
                              out.size()) != LZMA_OK)
    fail("xz");
  out.resize(length);
  return out;
}

// The size counts the data alone, not the four bytes of id and size.
std::string extra_field(uint16_t id, const std::string& data) {
  std::string field;
  put16(field, id);
  put16(field, static_cast<uint32_t>(data.size()));
  return field + data;
}

}  // namespace

// The CRC and size are those of the unpacked bytes; only packed depends on the method. A method
// without a packer here throws.
RawZipMember zip_member(const std::string& name, const std::string& bytes, uint16_t method,
                        bool endMarker) {
  RawZipMember member;
  member.name = name;
  member.method = method;
  member.crc = crc32(bytes);
  member.size = bytes.size();
  switch (method) {
    case 0: member.packed = bytes; break;
    case 8: member.packed = deflated(bytes); break;
    case 9: member.packed = stored_blocks(bytes); break;
    case 12: member.packed = bzip2ed(bytes); break;
    case 14:
      member.packed = lzma_zip_form(bytes, endMarker);
      // Tells readers that the LZMA stream ends with a marker, so it has to agree with what
      // lzma_zip_form was asked for.
      if (endMarker) member.flags |= 0x0002;
      break;
    case 95: member.packed = xzed(bytes); break;
    default: fail("zip_member: no packer for method " + std::to_string(method));
  }
  return member;
}

// Walks the local headers from the start of the file and stops at the first other signature,
// normally the central directory. It steps by the sizes in those headers, so they have to be
// filled in there and not left to a data descriptor. When it returns false, the member is
// untouched.
bool member_of(const std::string& archive, const std::string& name, RawZipMember& member) {
  const std::string zip = read_file(archive);
  for (size_t at = 0; at + 30 <= zip.size() && get32(zip, at) == 0x04034B50;) {
    const size_t nameLength = get16(zip, at + 26);
    const size_t extraLength = get16(zip, at + 28);
    const size_t packed = get32(zip, at + 18);
    const size_t data = at + 30 + nameLength + extraLength;
    if (data + packed > zip.size()) return false;
    if (zip.compare(at + 30, nameLength, name) == 0 && nameLength == name.size()) {
      // Only the fields set here change; the others keep what the caller had in them.
      member.name = name;
      member.flags = static_cast<uint16_t>(get16(zip, at + 6));
      member.method = static_cast<uint16_t>(get16(zip, at + 8));
      member.crc = get32(zip, at + 14);
      member.size = get32(zip, at + 22);
      member.packed = zip.substr(data, packed);
      return true;
    }
    at = data + packed;
  }
  return false;
}

std::string unpacked(const RawZipMember& member) {
  if (member.method == 0) return member.packed;
  if (member.method != 8) fail("unpacked: neither stored nor deflated");
  // The output has exactly the expected size: a longer stream can't reach its end in it, and a
  // shorter one is caught by total_out.
  std::string out(member.size, '\0');
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) fail("inflateInit2");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.packed.data()));
  stream.avail_in = static_cast<uInt>(member.packed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  // Released before the check, which may throw.
  inflateEnd(&stream);
  if (status != Z_STREAM_END || stream.total_out != member.size) fail("inflate");
  return out;
}

// Local headers with their data and the central directory grow side by side in one loop, because
// each central header needs its local header's offset. The end records need the sizes of both, so
// they come last.
std::string raw_zip(const RawZip& zip) {
  std::string locals, central;
  for (const RawZipMember& member : zip.members) {
    const bool descriptor = member.flags & 0x0008;
    // Taken before anything of this member is appended, so it is where its local header starts.
    const uint64_t offset = locals.size();
    const uint16_t version = member.zip64 ? 45 : 20;
    std::string localExtra = member.localExtra;
    std::string centralExtra;
    uint32_t size = static_cast<uint32_t>(member.size);
    uint32_t packed = static_cast<uint32_t>(member.packed.size());
    uint32_t localOffset = static_cast<uint32_t>(offset);
    if (member.zip64) {
      std::string local;
      // The real sizes follow in the descriptor, so the local field holds zeros. It has two values
      // and the central one three, as only the latter needs the offset.
      put64(local, descriptor ? 0 : member.size);
      put64(local, descriptor ? 0 : member.packed.size());
      localExtra = extra_field(0x0001, local) + localExtra;
      std::string values;
      put64(values, member.size);
      put64(values, member.packed.size());
      put64(values, offset);
      centralExtra = extra_field(0x0001, values);
      // All ones in a 32-bit field sends the reader to the 64-bit value in the extra field.
      size = packed = localOffset = 0xFFFFFFFF;
    }
    // From the version needed to extract to the compression method, as both
    // headers have it.
    std::string common;
    put16(common, version);
    put16(common, member.flags);
    put16(common, member.method);
    put16(common, DOS_TIME);
    put16(common, DOS_DATE);

    put32(locals, 0x04034B50);
    locals += common;
    put32(locals, descriptor ? 0 : member.crc);
    // A ZIP64 member keeps the all-ones sizes even with a descriptor, so that its extra field
    // still applies.
    put32(locals, descriptor && !member.zip64 ? 0 : packed);
    put32(locals, descriptor && !member.zip64 ? 0 : size);
    put16(locals, static_cast<uint32_t>(member.name.size()));
    put16(locals, static_cast<uint32_t>(localExtra.size()));
    locals += member.name + localExtra + member.packed;
    if (descriptor) {
      put32(locals, 0x08074B50);
      put32(locals, member.crc);
      if (member.zip64) {
        // The packed size comes first here, the other way round from the ZIP64 extra field.
        put64(locals, member.packed.size());
        put64(locals, member.size);
      } else {
        put32(locals, static_cast<uint32_t>(member.packed.size()));
        put32(locals, static_cast<uint32_t>(member.size));
      }
    }

    put32(central, 0x02014B50);
    put16(central, member.madeBy);
    central += common;
    // The central header has the real CRC even when the local one holds 0 for a descriptor.
    put32(central, member.crc);
    put32(central, packed);
    put32(central, size);
    put16(central, static_cast<uint32_t>(member.name.size()));
    // The member's localExtra isn't repeated here; it goes into the local header only.
    put16(central, static_cast<uint32_t>(centralExtra.size()));
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, member.external);
    put32(central, localOffset);
    central += member.name + centralExtra;
  }
  std::string end;
  const uint64_t count = zip.members.size();
  if (zip.zip64) {
    // The ZIP64 end record comes right after the central directory; the locator below carries this
    // offset so that a reader can find it.
    const uint64_t recordAt = locals.size() + central.size();
    put32(end, 0x06064B50);
    // 2 + 2 + 4 + 4 + 4 * 8 = 44: the signature and this field aren't counted.
    put64(end, 44);  // the size of what follows
    put16(end, 45);  // made by
    put16(end, 45);  // needed
    put32(end, 0);   // this disk
    put32(end, 0);   // the directory's disk
    // Once for the entries on this disk and once for the total.
    put64(end, count);
    put64(end, count);
    put64(end, central.size());
    put64(end, locals.size());
    put32(end, 0x07064B50);
    put32(end, 0);  // the disk of the ZIP64 end record
    put64(end, recordAt);
    put32(end, 1);  // disks
  }
  put32(end, 0x06054B50);
  put16(end, 0);  // this disk
  put16(end, 0);  // the central directory's disk
  put16(end, zip.zip64 ? 0xFFFF : static_cast<uint32_t>(count));
  put16(end, zip.zip64 ? 0xFFFF : static_cast<uint32_t>(count));
  put32(end, zip.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(central.size()));
  put32(end, zip.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(locals.size()));
  // Covers the comment only; the bytes in zip.after lie beyond the end of the archive proper.
  put16(end, static_cast<uint32_t>(zip.comment.size()));
  return locals + central + end + zip.comment + zip.after;
}

namespace {

// The archive arj made with its main header in the DOS form.
std::string dos_arj_form(const std::string& made) {
  // An ARJ header is two id bytes, the size of the basic header, the basic header and its CRC. The
  // basic header's first byte is the length of its fixed part, after which the names follow.
  if (made.size() < 8 || static_cast<unsigned char>(made[0]) != 0x60) fail("arj output");
  size_t size = static_cast<unsigned char>(made[2]) | static_cast<unsigned char>(made[3]) << 8;
  size_t firstSize = static_cast<unsigned char>(made[4]);
  if (firstSize < 30 || 4 + size + 4 > made.size()) fail("arj main header");
  // The fixed part cut to the 30 bytes of ARJ 2.x, then the names unchanged.
  std::string basic = made.substr(4, 30) + made.substr(4 + firstSize, size - firstSize);
  basic[0] = 30;  // first header size
  basic[1] = 6;   // archiver version
  basic[2] = 1;   // minimum version to extract
  basic[3] = 0;   // host: MS-DOS
  std::string header = made.substr(0, 2);
  // Size and CRC are made anew for the shorter header: a fixed part of 34 in a basic header of 50
  // bytes leaves 30 + 16 = 46.
  put16(header, static_cast<uint32_t>(basic.size()));
  header += basic;
  put32(header, crc32(basic));
  // Skips the old header with its CRC and copies the rest unchanged.
  return header + made.substr(4 + size + 4);
}

// The permissions a member asks for, written into the file mode arj stored
// for it (the header's CRC made anew), rather than given to the file before
// arj reads it: arj could not read a file of mode 000 unless run as root.
std::string with_stored_modes(std::string made, const std::vector<ArchiveFile>& files) {
  const size_t MODE_AT = 26;  // in the basic header: the file access mode
  // The first header describes the archive itself: it gets no mode, and no compressed data follows
  // it.
  bool mainHeader = true;
  for (size_t at = 0; at + 4 <= made.size();) {
    if (static_cast<unsigned char>(made[at]) != 0x60) fail("arj header");
    const size_t size = get16(made, at + 2);
    if (size == 0) break;  // the end of the archive
    const size_t basic = at + 4;
    if (basic + size + 4 > made.size() || size < MODE_AT + 2) fail("arj header size");
    const size_t firstSize = static_cast<unsigned char>(made[basic]);
    // The name ends in a zero byte, so building the string from a pointer stops there.
    const std::string name = made.c_str() + basic + firstSize;
    for (const ArchiveFile& file : files) {
      if (mainHeader || file.mode < 0 || file.name != name) continue;
      // Only the twelve permission bits change: 0100644 with a wanted mode of 0 becomes 0100000. A
      // negative mode leaves what arj stored.
      const unsigned stored = (get16(made, basic + MODE_AT) & ~07777U) | (file.mode & 07777);
      made[basic + MODE_AT] = static_cast<char>(stored & 0xFF);
      made[basic + MODE_AT + 1] = static_cast<char>(stored >> 8);
      std::string crc;
      put32(crc, crc32(made.substr(basic, size)));
      // The CRC covers the basic header alone and is replaced in place, so no offset in the
      // archive moves.
      made.replace(basic + size, 4, crc);
    }
    at = basic + size + 4;
    // Extended headers each have a size, data and a CRC; a size of 0 ends the list and is stepped
    // over below.
    for (size_t extended; at + 2 <= made.size() && (extended = get16(made, at)) != 0;)
      at += 2 + extended + 4;
    at += 2;
    if (!mainHeader) at += get32(made, basic + 12);  // the compressed data
    mainHeader = false;
  }
  return made;
}

}  // namespace

// arj runs inside a temporary directory with the members given by relative name, so no outside
// path gets into the archive. Each file it made, volumes included, is then patched and written
// beside path.
void make_dos_arj(const std::string& path, const std::vector<ArchiveFile>& files,
                  const std::vector<std::string>& switches) {
  TempDir work;
  std::vector<std::string> args = {"arj", "a", "-y"};
  args.insert(args.end(), switches.begin(), switches.end());
  args.push_back("ARCHIVE.ARJ");
  for (const ArchiveFile& file : files) {
    std::filesystem::path member = work.file(file.name);
    std::filesystem::create_directories(member.parent_path());
    write_file(member.string(), file.bytes);
    args.push_back(file.name);
  }
  naro::platform::ProcessOptions options;
  options.workingDir = work.path();
  // arj takes extra switches from this variable, so a user's setting would change the archive.
  options.unsetEnv = {"ARJ_SW"};
  naro::platform::ProcessResult run = naro::platform::run_program(args, options);
  if (!run.started || run.exitStatus != 0) fail("arj a");

  write_file(path, dos_arj_form(with_stored_modes(read_file(work.file("ARCHIVE.ARJ")), files)));
  for (int volume = 1; volume < 100; ++volume) {
    char number[8];
    std::snprintf(number, sizeof number, "%02d", volume);
    const std::string made = work.file(std::string("ARCHIVE.A") + number);
    if (!exists(made)) break;
    // The last two characters of path give way to the number: x.arj is followed by x.a01, x.a02
    // and so on, up to the first volume that arj didn't make.
    write_file(path.substr(0, path.size() - 2) + number,
               dos_arj_form(with_stored_modes(read_file(made), files)));
  }
}

std::string make_lha(const std::string& path, const std::vector<LhaEntry>& entries) {
  std::string archive;
  for (const LhaEntry& entry : entries) archive += lha_member(entry);
  archive += '\0';  // end of archive
  write_file(path, archive);
  return path;
}

namespace {

void remove_entries_at(int dir) {
  // closedir closes the descriptor it works on, so it gets a duplicate and dir stays open for the
  // calls below.
  DIR* listing = fdopendir(dup(dir));
  if (listing == nullptr) return;
  // The names are collected first, so that nothing is removed while the directory is being read
  // and the listing is closed before going deeper.
  std::vector<std::string> names;
  while (const dirent* item = readdir(listing))
    if (std::string(item->d_name) != "." && std::string(item->d_name) != "..")
      names.push_back(item->d_name);
  closedir(listing);
  for (const std::string& name : names) {
    // Removes files and links, including links to directories. A real directory makes it fail and
    // is emptied first.
    if (unlinkat(dir, name.c_str(), 0) == 0) continue;
    int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    // Entries can't be removed from a directory without write permission.
    fchmod(sub, 0700);
    remove_entries_at(sub);
    close(sub);
    unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
}

// The parent directory of a deep path, opened, and the last component.
int open_deep_parent(const std::string& path, std::string& leaf) {
  const size_t slash = path.rfind('/');
  leaf = path.substr(slash + 1);
  // For a file directly under the root the part before the slash is empty, which would open the
  // current directory instead.
  return open_deep_dir(slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace

// Each level adds 201 characters, so 21 levels already pass a path limit of 4096. The directories
// are therefore made and entered one at a time, relative to the last.
std::string make_deep_dir(const std::string& base, int depth) {
  int dir = open_deep_dir(base);
  std::string path = base;
  for (int i = 0; i < depth && dir >= 0; ++i) {
    const std::string name(200, static_cast<char>('a' + i % 26));
    // The result isn't looked at: a directory that exists already will do, and a real failure
    // shows in the openat below.
    mkdirat(dir, name.c_str(), 0755);
    int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = next;
    path += "/" + name;
  }
  if (dir < 0) fail("make_deep_dir " + base);
  close(dir);
  return path;
}

// Opens a path too long for one call by going down a component at a time, holding only the current
// directory open between steps. Returns -1 if a step fails; otherwise the caller closes the
// descriptor.
int open_deep_dir(const std::string& path) {
  int dir = open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t from = 0;
  while (dir >= 0 && from < path.size()) {
    size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    const std::string name = path.substr(from, to - from);
    from = to + 1;
    // Leading, doubled and trailing slashes give empty names.
    if (name.empty()) continue;
    int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = next;
  }
  return dir;
}

// A file that can't be opened gives a marker text, so that it differs from an empty one.
std::string read_deep(const std::string& path) {
  std::string leaf;
  int dir = open_deep_parent(path, leaf);
  int fd = dir < 0 ? -1 : openat(dir, leaf.c_str(), O_RDONLY | O_CLOEXEC);
  if (dir >= 0) close(dir);
  if (fd < 0) return "<missing>";
  std::string bytes;
  char block[4096];
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) > 0) bytes.append(block, static_cast<size_t>(got));
  close(fd);
  return bytes;
}

// Creates or empties the file, whose directory has to exist. Anything less than the full length
// written counts as a failure.
void write_deep(const std::string& path, const std::string& bytes) {
  std::string leaf;
  int dir = open_deep_parent(path, leaf);
  int fd = dir < 0 ? -1 : openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (dir >= 0) close(dir);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    fail("write_deep " + leaf);
  close(fd);
}

// A symlink at path is refused, so its target is left alone. The path itself is opened in one call
// and has to be short enough for that; only what lies below it may be deep.
void remove_tree(const std::string& path) {
  int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  remove_entries_at(dir);
  close(dir);
  // Succeeds only if the directory is empty by now; whatever couldn't be removed stays, without an
  // error.
  rmdir(path.c_str());
}

}  // namespace fixtures
