// Test fixtures: scratch directories, and archives made on the spot with the
// contents a test needs. ZIP archives come from libarchive's writer, ARJ
// archives from the host's arj (turned into the DOS form afterwards), and LHA
// archives are put together byte by byte here, with stored (-lh0-) members.
#ifndef NARO_TESTS_FIXTURES_H_
#define NARO_TESTS_FIXTURES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

// A directory of its own for one test, in $TMPDIR (else /tmp) or in `base`,
// removed with everything in it when it goes out of scope: what a test made
// read-only too, and a tree deeper than the path limit.
class TempDir {
 public:
  explicit TempDir(const std::string& base = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's path, without a trailing '/'.
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs `child` in a forked child process and hands back the report it wrote
// into its string, once the child has ended; "no pipe" when it could not be
// started. The child ends with _exit, so nothing of the test process's own
// teardown runs twice.
std::string report_from_child(const std::function<void(std::string& report)>& child);

// Changes the working directory for as long as it lives.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string saved_;
};

// Sets (or, with unset, removes) an environment variable for as long as it
// lives.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value, bool unset = false);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string saved_;
  bool hadValue_;
};

// Writes an executable shell script at `path` that first records its
// arguments (each followed by '|') in LOG/args and its working directory in
// LOG/cwd, LOG being `logDir`, and then runs `rest`.
void write_logging_script(const std::string& path, const std::string& logDir,
                          const std::string& rest);

// The whole file; "" when it cannot be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// True when the path exists (a dangling symbolic link counts).
bool exists(const std::string& path);

uint32_t crc32(const std::string& bytes);
// The CRC-16 of LHA, ARC and ZOO: polynomial 0x8005 reflected, from 0.
uint16_t crc16(const std::string& bytes);

// Numbers appended low byte first, as the archive formats store them.
void put16(std::string& out, uint32_t value);
void put32(std::string& out, uint32_t value);
void put64(std::string& out, uint64_t value);

// Paths past the system's limit (PATH_MAX): every step is taken relative to
// the directory before, as no path that long can be named at once.
// Makes `depth` nested directories of 200-byte names under `base`; returns
// the deepest one's path.
std::string make_deep_dir(const std::string& base, int depth);
// A directory of any depth, opened for reading; -1 when it cannot be.
int open_deep_dir(const std::string& path);
// read_file and write_file for a path of any depth.
std::string read_deep(const std::string& path);
void write_deep(const std::string& path, const std::string& bytes);
// Removes a directory tree of any depth; what cannot go stays.
void remove_tree(const std::string& path);

enum class ZipMethod { STORED, DEFLATED };

struct ZipEntry {
  std::string name;
  // The contents; for a symbolic link the link's target.
  std::string bytes;
  ZipMethod method = ZipMethod::DEFLATED;
  bool symlink = false;
  bool directory = false;
};

// Writes a ZIP archive of the entries, in order, to `path` and returns `path`.
// With `encrypted` every member is encrypted (traditional PKWARE encryption,
// password "secret").
std::string make_zip(const std::string& path, const std::vector<ZipEntry>& entries,
                     bool encrypted = false);

struct ArchiveFile {
  // May hold a directory part ("SUB/FILE_ID.DIZ").
  std::string name;
  std::string bytes;
  // The permissions stored for it in the archive; -1 for what arj stored.
  int mode = -1;
};

// A ZIP archive whose members are compressed with deflate64 (method 9), which
// libarchive cannot decode. Their data are stored blocks, which read the same
// in deflate and deflate64. Returns `path`.
std::string make_deflate64_zip(const std::string& path, const std::vector<ArchiveFile>& members);

// A member of a ZIP archive written byte by byte (raw_zip), for the forms no
// packer of the build environment writes: methods taken from real archives,
// ZIP64, headers made to disagree.
struct RawZipMember {
  std::string name;
  std::string packed;  // the data as stored
  uint16_t method = 0;
  // General-purpose flags. With bit 3 the local header holds zeros for the
  // CRC and the sizes, and a data descriptor follows the data.
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint64_t size = 0;  // the original size
  uint16_t madeBy = 20;      // MS-DOS, PKZIP 2.0
  uint32_t external = 0x20;  // the archive bit
  // The sizes and the local header's offset in ZIP64 extra fields.
  bool zip64 = false;
  std::string localExtra;  // more of the local header's extra field
};

// A member holding `bytes`, packed with `method`: 0 (stored), 8 (deflate,
// zlib), 9 (deflate64, as stored blocks), 12 (bzip2), 14 (LZMA, liblzma; with
// `endMarker` the stream ends with one and flag bit 1 says so), 95 (xz).
RawZipMember zip_member(const std::string& name, const std::string& bytes, uint16_t method = 0,
                        bool endMarker = true);

// The member `name` of a real ZIP archive whose local headers follow one
// another from its start: its packed data, method, flags, CRC-32 and size.
// False when there is none.
bool member_of(const std::string& archive, const std::string& name, RawZipMember& member);

// The contents of a stored or deflated member, through zlib.
std::string unpacked(const RawZipMember& member);

struct RawZip {
  std::vector<RawZipMember> members;
  // ZIP64 end record and locator, with the end record's fields saturated.
  bool zip64 = false;
  std::string comment = "";
  std::string after = "";  // bytes after the end record (a transfer's padding)
};

// The archive's bytes.
std::string raw_zip(const RawZip& zip);

// Makes an ARJ archive of the files with the host's arj, then rewrites its main
// header into the form DOS ARJ 2.x wrote (first header size 30, archiver
// version 6, minimum version 1, host MS-DOS), which is what the ARJ signature
// asks for: the file starts 60 EA ?? 00 1E 06 01 00. `switches` go to
// `arj a` before the archive's name. With a volume switch (-vSIZE) the
// further volumes are written beside `path`, in the same form, named as arj
// names them (the extension's last two letters the volume's number: .A01).
void make_dos_arj(const std::string& path, const std::vector<ArchiveFile>& files,
                  const std::vector<std::string>& switches = {});

struct LhaEntry {
  // Stored as given: '\' or '/' separate directories.
  std::string name;
  std::string bytes;
  // "-lh0-" (stored) or "-lhd-" (a directory, or with unixMode a link).
  std::string method = "-lh0-";
  // Header level 0 or 1.
  int level = 0;
  // With level 1, a Unix permission header with this mode (type bits
  // included); -1 for none.
  int unixMode = -1;
  // With level 1, the system that made it ('m' is MacLHA).
  char os = 'M';
};

// Writes an LHA archive of the entries to `path` and returns `path`.
std::string make_lha(const std::string& path, const std::vector<LhaEntry>& entries);

}  // namespace fixtures

#endif  // NARO_TESTS_FIXTURES_H_
