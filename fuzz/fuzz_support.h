// What the fuzz targets share: a private place to run each input in, a
// regular file in memory to hand the readers, the check that stops the run
// on a broken property, and the properties that every described file keeps.
//
// Each input runs with the working directory and $TMPDIR in empty private
// directories and PATH naming a directory without archiver programs, so that
// no program is ever started for an input (the readers that need one say they
// cannot call it). After each input both directories must be empty again:
// nothing is ever written outside the given output.
#ifndef NARO_FUZZ_FUZZ_SUPPORT_H_
#define NARO_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "describe/describe.h"
#include "describe/kind_table.h"
#include "describe/listing_style.h"
#include "platform/file_system.h"

namespace naro::fuzz {

namespace fuzz {

// Aborts with `what` when `holds` is false; libFuzzer keeps the input.
void check(bool holds, const char* what);

// For the length of one input: the working directory is the private one, and
// when it ends, the private directories must be empty.
class InputScope {
 public:
  InputScope();
  ~InputScope();
  InputScope(const InputScope&) = delete;
  InputScope& operator=(const InputScope&) = delete;
};

// A regular file that lives in memory and is filled anew for every input.
class MemoryFile {
 public:
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  void fill(const void* data, size_t size);
  void fill(std::string_view bytes) { fill(bytes.data(), bytes.size()); }
  // A path that opens it as a regular file.
  const std::string& path() const { return path_; }
  // Opened afresh, reading from its start.
  std::unique_ptr<platform::InputFile> open() const;

 private:
  int fd_;
  std::string path_;
};

// An archive's description as the runs read it, with a scratch area of its
// own that is gone again when it returns; bytes only with a description, and
// never more than the cap.
archive::ArchiveStatus read_archive(describe::FileKind kind, const MemoryFile& file,
                                    std::string& bytes);

// The listing style of a batch run with a tag line, and of a single-file run.
describe::ListingStyle batch_style(std::string_view tag);
describe::ListingStyle single_style();

// The most a body can hold for `textLength` bytes of description: every byte
// a line break (CR LF and the next line's space), the opening space, the
// closing LF and the tag line.
size_t body_bound(size_t textLength, const describe::ListingStyle& style);

bool same_description(const describe::Description& a, const describe::Description& b);

// The file in `file` described as the runs do: in batch mode (twice, as a
// helper and at its turn would), in single-file mode with and without a
// destination. Checks what holds for every kind: the same result every time,
// the way back from a helper exact, an archive's batch body the single-file
// member put through the body rules, the cap; and returns the three.
struct Described {
  describe::Description batch;
  describe::Description single;
  describe::Description withDest;
};
Described describe_every_way(const MemoryFile& file, const describe::ListingStyle& batch);

}  // namespace fuzz

}  // namespace naro::fuzz

#endif  // NARO_FUZZ_FUZZ_SUPPORT_H_
