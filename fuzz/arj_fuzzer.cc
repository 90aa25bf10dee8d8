// The ARJ route: naro's own reader of the headers, the choice of the member
// by the name the archive stores, the decoders of methods 0 to 4, the length
// and CRC-32 check, the cap, and the describe paths on top. The input is the
// archive.
//
// The members are listed first. A top-level member has no directory part;
// the description must be the last regular top-level member named
// FILE_ID.DIZ, and decoding that member alone must give the same bytes.
// Where the host's arj can run (found on PATH when the target starts), it is
// the oracle: for an archive whose only member of that name is spelled
// FILE_ID.DIZ and within the cap, `arj e -y -p ARCHIVE FILE_ID.DIZ` must
// extract exactly the description naro gives, or nothing when naro gives
// none. Other spellings, duplicates and members over the cap are left out,
// since there naro's rules choose differently from arj on purpose.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/arj_reader.h"
#include "describe/kind_table.h"
#include "fuzz_support.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/scratch.h"

namespace naro::fuzz {

using describe::KIND_ARJ;
using describe::ListingStyle;

namespace {

using archive::ArchiveStatus;
using archive::ArjMember;
using archive::DecodeStatus;
using archive::DESCRIPTION_CAP;

// The oracle: the host's arj, run under `timeout` (arj loops for ever on
// some damaged archives), and a private directory it runs in.
struct Oracle {
  std::string program;
  std::string timeout;
  std::string dir;
};

// Seconds arj may take before it is killed and its answer left out.
constexpr char ORACLE_SECONDS[] = "3";

Oracle* oracle = nullptr;

void remove_oracle_dir() {
  if (oracle != nullptr && !oracle->dir.empty()) platform::remove_tree(oracle->dir);
}

void write_all(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  fuzz::check(fd >= 0, "the oracle's archive can be written");
  size_t done = 0;
  while (done < size) {
    const ssize_t put = write(fd, data + done, size - done);
    fuzz::check(put > 0, "the oracle's archive is written");
    done += static_cast<size_t>(put);
  }
  close(fd);
}

// What arj extracts: true and the bytes when it ran and left a regular
// FILE_ID.DIZ. Its exit status is not looked at: arj reports a damaged header
// after the member with status 3, and removes a member that fails its CRC
// itself. `ran` is false when it could not run the archive at all (ended by
// a signal, the file-size limit's included, or out of time).
bool arj_extracts(const uint8_t* data, size_t size, std::string& bytes, bool& ran) {
  bytes.clear();
  ran = false;
  write_all(oracle->dir + "/A.ARJ", data, size);
  platform::ProcessOptions options;
  options.program = oracle->timeout;
  options.workingDir = oracle->dir;
  options.unsetEnv = {"ARJ_SW"};
  options.fileSizeLimit = DESCRIPTION_CAP + 1;
  const platform::ProcessResult run = platform::run_program(
      {oracle->timeout, "-s", "KILL", ORACLE_SECONDS, oracle->program, "e", "-y", "-p", "A.ARJ",
       "FILE_ID.DIZ"},
      options);
  const std::string extracted = oracle->dir + "/FILE_ID.DIZ";
  struct stat st;
  const bool left = lstat(extracted.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (left) {
    platform::InputFile::Opened opened = platform::InputFile::open_regular(extracted);
    if (opened.file) {
      bytes.resize(static_cast<size_t>(opened.file->size()));
      bytes.resize(opened.file->read_at(bytes.data(), bytes.size(), 0));
    }
  }
  platform::remove_tree(oracle->dir);
  fuzz::check(mkdir(oracle->dir.c_str(), 0700) == 0, "the oracle's directory is made again");
  // timeout exits with 124 or 128 + 9 when it had to kill arj, and arj's
  // own deaths by a signal come through as 128 + the signal.
  ran = run.started && run.exitStatus >= 0 && run.exitStatus < 124;
  return ran && left;
}

bool is_spelled_exactly(const ArjMember& member) { return member.storedName == "FILE_ID.DIZ"; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Looked up before the inputs' PATH, which names no archiver, is set.
  oracle = new Oracle;
  oracle->program = platform::find_program("arj");
  oracle->timeout = platform::find_program("timeout");
  if (oracle->program.empty() || oracle->timeout.empty()) {
    oracle->program.clear();
    return 0;
  }
  const char* root = getenv("TMPDIR");
  std::string pattern = std::string(root != nullptr && *root ? root : "/tmp") + "/naro-arj-XXXXXX";
  fuzz::check(mkdtemp(pattern.data()) != nullptr, "the oracle's directory is made");
  oracle->dir = pattern;
  atexit(remove_oracle_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputScope scope;
  static fuzz::MemoryFile file;
  static const ListingStyle batch = fuzz::batch_style("-= Fuzz tag =-");
  file.fill(data, size);

  std::string bytes = "left over";
  const ArchiveStatus status = fuzz::read_archive(KIND_ARJ, file, bytes);
  fuzz::check(status != ArchiveStatus::CANNOT_RUN, "ARJ needs no program");

  std::unique_ptr<platform::InputFile> archive = file.open();
  std::vector<ArjMember> members;
  const bool listed =
      archive::walk_arj_members(*archive, [&](const ArjMember& m) { members.push_back(m); });
  if (!listed) fuzz::check(members.empty(), "no main header, no members");
  size_t chosen = members.size();
  size_t sameName = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    const ArjMember& member = members[i];
    if (member.top_level())
      fuzz::check(member.storedName.find_first_of("/\\") == std::string::npos &&
                      member.nameOffset == 0,
                  "a top-level member has no directory part");
    if (!archive::is_description_name(member.storedName.c_str())) continue;
    ++sameName;
    if (member.regular_file() && member.top_level()) chosen = i;
  }
  if (chosen == members.size()) {
    fuzz::check(status == ArchiveStatus::NOT_FOUND, "no FILE_ID.DIZ member, no description");
  } else {
    const ArjMember& member = members[chosen];
    std::string alone;
    const DecodeStatus decoded = archive::decode_arj_member(*archive, member, alone);
    fuzz::check((decoded == DecodeStatus::DECODED) == (status == ArchiveStatus::FOUND),
                "the last FILE_ID.DIZ decides, an earlier one never stands in");
    fuzz::check(alone == bytes, "the description is that member's bytes");
    if (status == ArchiveStatus::FOUND)
      fuzz::check(bytes.size() == member.originalSize &&
                      archive::arj_crc32(0, reinterpret_cast<const uint8_t*>(bytes.data()),
                                         bytes.size()) == member.crc,
                  "a description has its member's size and CRC-32");
    if (!oracle->program.empty() && sameName == 1 && is_spelled_exactly(member) &&
        member.originalSize <= DESCRIPTION_CAP) {
      std::string expected;
      bool ran = false;
      const bool extracted = arj_extracts(data, size, expected, ran);
      // liblhasa, which decodes methods 1 to 3, refuses some streams arj
      // reads (a block that declares 0 symbols, which arj's 16-bit counter
      // takes for 65,536): there naro may give none where arj extracts one,
      // never the other way.
      const bool byLibrary = member.method >= 1 && member.method <= 3;
      if (ran && !(byLibrary && extracted && status == ArchiveStatus::NOT_FOUND)) {
        fuzz::check(extracted == (status == ArchiveStatus::FOUND),
                    "naro gives a description exactly when arj extracts one");
        fuzz::check(expected == bytes, "the description is what arj extracts");
      }
    }
  }

  const fuzz::Described described = fuzz::describe_every_way(file, batch);
  if (described.single.kind == KIND_ARJ) {
    fuzz::check(described.single.body == bytes,
                "single-file mode without destination gives the member as it is");
    fuzz::check(described.single.messages.empty(), "no program, no message");
  }
  return 0;
}

}  // namespace naro::fuzz
