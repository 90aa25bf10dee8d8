/*
 * Describes one input file in batch, single-file and destination mode, compares the results and
 * aborts the process on the first broken property, which libFuzzer reports as a crash. An
 * InputScope must exist before anything else is called: the first one builds a private directory
 * tree, shared through one process-wide pointer, and redirects TMPDIR and PATH into it. Its
 * destructor then demands that the input left no files behind. MemoryFile gives the input bytes a
 * path that can be opened, and describe_every_way hands its three results to the archive rules or
 * to the rules for the other kinds.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/member_rules.h"
#include "describe/extractors.h"
#include "describe/kind_table.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "platform/scratch.h"

namespace naro::fuzz {

using describe::copy_description_text;
using describe::decode_description;
using describe::Delivery;
using describe::describe_file;
using describe::Description;
using describe::encode_description;
using describe::ends_run;
using describe::Extraction;
using describe::FileKind;
using describe::HELPER_BODY_LIMIT;
using describe::kind_row;
using describe::KIND_UNKNOWN;
using describe::ListingStyle;
using describe::read_description;
using describe::TAG_MAX;

namespace fuzz {

namespace {

// The private directories, made once a process.
struct Sandbox {
  std::string base;
  std::string cwd;
  std::string tmp;
  // Stays open for the life of the process, so that each InputScope can return with fchdir.
  int startDir = -1;
};

// Null until the first InputScope. Never freed, because the exit handler still reads the base path
// from it.
Sandbox* sandbox = nullptr;

// Runs only on a normal exit: std::abort skips atexit handlers, so after a broken property the
// directories remain on disk.
void remove_sandbox() {
  if (sandbox != nullptr) platform::remove_tree(sandbox->base);
}

// A directory that already exists is a failure too, since mkdir then returns -1.
void make_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

Sandbox& the_sandbox() {
  if (sandbox != nullptr) return *sandbox;
  sandbox = new Sandbox;
  // Has to be read before the setenv below replaces TMPDIR. Unset and empty both fall back to
  // /tmp.
  const char* root = std::getenv("TMPDIR");
  std::string pattern = std::string(root != nullptr && *root ? root : "/tmp") + "/naro-fuzz-XXXXXX";
  // mkdtemp overwrites the six X's in place, so from here on the pattern is the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  sandbox->base = pattern;
  sandbox->cwd = pattern + "/cwd";
  sandbox->tmp = pattern + "/tmp";
  const std::string bin = pattern + "/bin";
  make_dir(sandbox->cwd);
  make_dir(sandbox->tmp);
  make_dir(bin);
  // The sanitizers find their symbolizer on PATH; it is the only program there.
  const std::string symbolizer = platform::find_program("llvm-symbolizer");
  // The lookup above must come before PATH is replaced. Without a symbolizer the bin directory
  // stays empty, and no program can be found on PATH.
  if (!symbolizer.empty()) symlink(symbolizer.c_str(), (bin + "/llvm-symbolizer").c_str());
  setenv("TMPDIR", sandbox->tmp.c_str(), 1);
  setenv("PATH", bin.c_str(), 1);
  platform::settle_time_zone();
  // InputScope calls this function before its first chdir, so "." is still the directory the
  // fuzzer was started in.
  sandbox->startDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::atexit(remove_sandbox);
  return *sandbox;
}

// The names in `dir` other than "." and "..", for the message.
std::string entries(const std::string& dir) {
  std::string names;
  DIR* stream = opendir(dir.c_str());
  // The text is not empty, so check_empty treats an unreadable directory as a failure and not as
  // an empty one.
  if (stream == nullptr) return "(cannot read " + dir + ")";
  while (const dirent* entry = readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names += names.empty() ? "" : " ";
    names += entry->d_name;
  }
  closedir(stream);
  return names;
}

void check_empty(const std::string& dir, const char* what) {
  const std::string left = entries(dir);
  if (left.empty()) return;
  std::fprintf(stderr, "fuzz: %s %s holds: %s\n", what, dir.c_str(), left.c_str());
  std::abort();
}

bool is_archive(FileKind kind) { return kind_row(kind).extraction == Extraction::ARCHIVE; }

// Compared with whole batch bodies, hence the leading space of a listing line and the closing LF.
const char NO_DESCRIPTION[] = " File has no FILE_ID.DIZ..\n";
const char UNSUPPORTED[] = " Unsupported File Type.\n";

// Uses the program's own copy routine, so a comparison with its result shows that the modes agree,
// not that the body rules themselves hold.
std::string copied_out(const std::string& text, const ListingStyle& style) {
  platform::StringSink out;
  copy_description_text(out, text, style);
  return out.bytes;
}

// The way back from a helper gives the very same value.
void check_round_trip(const Description& description) {
  Description back;
  check(decode_description(encode_description(description), back), "a description decodes");
  check(same_description(back, description), "a description round-trips exactly");
}

// An archive: whether it holds a description, and what each mode makes of it.
void check_archive(const Described& d, const ListingStyle& batch) {
  const FileKind kind = d.single.kind;
  // Without a destination the single-file run keeps its output exactly when
  // the archive gave a description.
  const bool found = d.single.keepOutput;
  check(d.batch.keepOutput == found, "batch and single-file agree on a description");
  check(d.batch.messages == d.single.messages && d.withDest.messages == d.single.messages,
        "every mode reports the archiver alike");
  if (!found) {
    check(d.single.body.empty(), "no description: nothing in FILE_ID.DIZ");
    check(d.batch.body == NO_DESCRIPTION, "no description: the batch annotation");
    check(d.withDest.body.empty(), "no description: nothing at the destination");
    check(d.withDest.keepOutput == kind_row(kind).leavesEmptyOutput,
          "an empty output stays where the kind's row says");
    return;
  }
  check(d.single.body.size() <= archive::DESCRIPTION_CAP, "a description is within the cap");
  check(d.batch.body == copied_out(d.single.body, batch),
        "the batch body is the member put through the body rules");
  check(d.batch.body.size() <= body_bound(archive::DESCRIPTION_CAP, batch),
        "a batch body is within what the cap can make");
  check(d.withDest.keepOutput, "a description at the destination stays");
  // The row of the kind decides whether the destination receives the member byte for byte or with
  // its line breaks rewritten under the single-file style.
  const std::string expected =
      kind_row(kind).copiesOutToDestination ? copied_out(d.single.body, single_style())
                                            : d.single.body;
  check(d.withDest.body == expected, "the destination gets the member or its copy-out");
}

void check_other(const Described& d) {
  check(same_description(d.withDest, d.single), "a destination matters only for archives");
  check(d.batch.keepOutput == d.single.keepOutput, "batch and single-file agree on a description");
  check(d.batch.messages.empty() && d.single.messages.empty(), "no messages but for archives");
  // An unsupported file counts as output to keep although its body is empty, so it must be handled
  // before the keepOutput test below.
  if (d.single.kind == KIND_UNKNOWN) {
    check(d.batch.body == UNSUPPORTED && d.single.body.empty() && d.single.keepOutput,
          "an unsupported file is annotated and leaves an empty FILE_ID.DIZ");
    return;
  }
  if (!d.single.keepOutput) {
    check(d.single.body.empty() && d.batch.body == NO_DESCRIPTION,
          "no description: nothing, or the batch annotation");
  }
}

}  // namespace

// Aborts in every build, unlike assert, which NDEBUG removes.
void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: property broken: %s\n", what);
  std::abort();
}

InputScope::InputScope() {
  Sandbox& box = the_sandbox();
  if (chdir(box.cwd.c_str()) != 0) std::abort();
}

// Scratch areas made for the input must be destroyed before this runs, or their files count as
// left behind.
InputScope::~InputScope() {
  Sandbox& box = the_sandbox();
  // Back first, so that libFuzzer writes its files where it was told.
  if (fchdir(box.startDir) != 0) std::abort();
  check_empty(box.cwd, "the working directory");
  check_empty(box.tmp, "$TMPDIR");
}

MemoryFile::MemoryFile() : fd_(memfd_create("naro-fuzz", MFD_CLOEXEC)) {
  if (fd_ < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() { close(fd_); }

// After an input of 100 bytes, one of 40 overwrites bytes 0 to 39 and the truncation drops the
// rest. With size 0 the loop is skipped and the data pointer is not read.
void MemoryFile::fill(const void* data, size_t size) {
  // Written over and then cut to size: the pages stay, which saves most of
  // the time of a large input.
  const char* at = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    // pwrite may store fewer bytes than asked, so the loop goes on from what was written.
    ssize_t put = pwrite(fd_, at + done, size - done, static_cast<off_t>(done));
    check(put > 0, "the memory file fills");
    done += static_cast<size_t>(put);
  }
  check(ftruncate(fd_, static_cast<off_t>(size)) == 0, "the memory file is cut to size");
}

std::unique_ptr<platform::InputFile> MemoryFile::open() const {
  platform::InputFile::Opened opened = platform::InputFile::open_regular(path_);
  check(opened.status == platform::InputFile::Status::OPENED, "the memory file opens");
  return std::move(opened.file);
}

ListingStyle batch_style(std::string_view tag) {
  ListingStyle style;
  style.delivery = Delivery::INTO_LISTING;
  tag = tag.substr(0, TAG_MAX);
  // Decided after the cut to TAG_MAX but before the cut at the first zero byte: a tag that begins
  // with a zero byte gives a tag line with empty text, which still adds a line to the body.
  style.hasTagLine = !tag.empty();
  style.tagLine = std::string(tag.substr(0, tag.find('\0')));
  return style;
}

ListingStyle single_style() { return ListingStyle(); }

// In single-file mode a byte grows to at most two (LF to CR LF, or a doubled CR), plus a closing
// LF. In batch mode an indent may follow each break, making three, plus the first indent and the
// closing LF. Three LFs in batch mode give 9 bytes, under the bound of 11. A tag line adds its own
// indent and LF.
size_t body_bound(size_t textLength, const ListingStyle& style) {
  if (!style.batch_mode()) return 2 * textLength + 1;
  size_t bound = 3 * textLength + 2;
  if (style.hasTagLine) bound += style.tagLine.size() + 2;
  return bound;
}

// A field added to Description must be compared here as well, or the round-trip and mode checks
// will not notice a difference in it.
bool same_description(const Description& a, const Description& b) {
  return a.outcome == b.outcome && a.kind == b.kind && a.dosDate == b.dosDate &&
         a.body == b.body && a.messages == b.messages && a.keepsScreen == b.keepsScreen &&
         a.keepOutput == b.keepOutput;
}

Described describe_every_way(const MemoryFile& file, const ListingStyle& batch) {
  Described d;
  {
    platform::ScratchArea scratch;
    d.batch = describe_file(file.path(), batch, scratch);
    // As a helper would describe it, with a scratch area of its own.
    platform::ScratchArea helperScratch;
    Description again = describe_file(file.path(), batch, helperScratch, HELPER_BODY_LIMIT);
    // A helper sends back no body over its limit: it leaves the file to the run.
    if (again.outcome == Description::Outcome::TOO_LARGE)
      check(d.batch.body.size() > HELPER_BODY_LIMIT && again.body.empty(),
            "a helper leaves only a body over its limit to the run");
    else
      check(same_description(again, d.batch), "a file is described alike every time");
    // Shares the scratch area of the batch run, so the runs also have to work one after another in
    // the same area.
    d.single = describe_file(file.path(), single_style(), scratch);
    ListingStyle toDestination = single_style();
    toDestination.delivery = Delivery::TO_DESTINATION;
    d.withDest = describe_file(file.path(), toDestination, scratch);
  }
  // These checks come first because the later ones choose their rules by the kind of the
  // single-file result alone.
  for (const Description* one : {&d.batch, &d.single, &d.withDest}) {
    check(one->outcome == Description::Outcome::DESCRIBED, "a regular file is described");
    check(!ends_run(one->outcome), "describing a readable file never ends the run");
    check(one->kind == d.single.kind, "the kind does not depend on the mode");
  }
  // Only the listing prints a date; single-file mode leaves it unread.
  check(d.single.dosDate == 0 && d.withDest.dosDate == 0, "single-file mode reads no date");
  for (const Description* one : {&d.batch, &d.single, &d.withDest}) {
    check_round_trip(*one);
  }
  if (is_archive(d.single.kind))
    check_archive(d, batch);
  else
    check_other(d);
  return d;
}

// The caller chooses the kind and nothing here detects it, so a reader can be given bytes without
// its signature. The previous contents of `bytes` are replaced whatever the status.
archive::ArchiveStatus read_archive(FileKind kind, const MemoryFile& file, std::string& bytes) {
  platform::ScratchArea scratch;
  // The opened file is a temporary that lives until the end of this statement, so it is open for
  // the whole read.
  archive::ReaderResult found = read_description(kind, *file.open(), file.path(), scratch);
  const archive::ArchiveStatus status = found.status;
  bytes = std::move(found.bytes);
  if (status == archive::ArchiveStatus::FOUND)
    check(bytes.size() <= archive::DESCRIPTION_CAP, "a description is within the cap");
  else
    check(bytes.empty(), "no description, no bytes");
  return status;
}

}  // namespace fuzz

}  // namespace naro::fuzz
