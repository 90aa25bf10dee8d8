// UC2 archives go to the first UC2 archiver found on PATH: `uc`, which
// extracts FILE_ID.DIZ into its working directory as it always has, or else
// the portable `uc2`, which lists the archive and prints members on its
// standard output.
//
// uc2 takes member names as fnmatch patterns with letter case, and of
// several members with the same name in one directory it gives only the
// newest (the last in the archive) unless asked for all versions. So one
// run lists the top-level members whose names match FILE_ID.DIZ in any
// letter case, the newest of each name, and prints them: when that is one
// member, it is the last of them all and the description. Only when there
// are several spellings, or that run fails, does naro list every version,
// pick the one that counts and ask for exactly that name. uc2 exits with 0
// even when a member fails its checksum and says so only on standard error:
// its output counts only when it wrote nothing there.
#include <cstdint>
#include <utility>
#include <vector>

#include "archive/member_rules.h"
#include "archive/program_runner.h"
#include "archive/uc2_reader.h"
#include "platform/interrupts.h"
#include "platform/process.h"

namespace naro::archive {

namespace {

const char LINK_NAME[] = "ARCHIVE.UC2";
// FILE_ID.DIZ in any letter case; without a '/' it matches top-level names
// only.
const char DESCRIPTION_PATTERN[] = "[Ff][Ii][Ll][Ee]_[Ii][Dd].[Dd][Ii][Zz]";
// Room for the listing beside a member of DESCRIPTION_CAP bytes.
constexpr size_t LISTING_ROOM = 64 << 10;

struct ListedMember {
  std::string name;
  bool directory = false;
  uint64_t size = 0;
  unsigned version = 0;  // 0 is the newest of its name
};

bool parse_number(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 12) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// One line: attributes, date and time, size (empty for a directory), name,
// and the version when it is not 0.
bool parse_line(const std::string& line, ListedMember& member) {
  std::vector<std::string> fields = split(line, '\t');
  if (fields.size() != 4 && fields.size() != 5) return false;
  member.name = fields[3];
  member.directory = fields[2].empty();
  if (!member.directory && !parse_number(fields[2], member.size)) return false;
  member.version = 0;
  if (fields.size() == 5) {
    uint64_t version = 0;
    if (!parse_number(fields[4], version) || version == 0) return false;
    member.version = static_cast<unsigned>(version);
  }
  return is_description_name(member.name.c_str());
}

// Runs uc2 with `args` and takes what it prints.
ReaderResult run_uc2(platform::InputFile& archive, const std::string& archivePath,
                     platform::ScratchArea& scratch, const std::string& uc2,
                     std::vector<std::string> args, size_t captureLimit = DESCRIPTION_CAP) {
  platform::ArchiverRun run;
  run.args = std::move(args);
  run.args.insert(run.args.begin(), "uc2");
  run.program = uc2;
  run.linkName = LINK_NAME;
  run.cap = captureLimit;
  run.quietWhenSound = true;
  return print_with_program(archive, archivePath, scratch, run);
}

// Lists every version, picks the member that counts and prints that one.
ReaderResult list_then_print(platform::InputFile& archive, const std::string& archivePath,
                             platform::ScratchArea& scratch, const std::string& uc2) {
  ReaderResult listing = run_uc2(archive, archivePath, scratch, uc2,
                                 {"-l", "-a", "-T", "--", LINK_NAME, DESCRIPTION_PATTERN});
  if (listing.status != ArchiveStatus::FOUND) return listing;
  std::string name;
  if (!choose_uc2_member(listing.bytes, name)) return ReaderResult{};
  // The name holds only the letters of FILE_ID.DIZ, '_' and '.': it matches
  // itself alone, and of its versions uc2 prints only the newest.
  return run_uc2(archive, archivePath, scratch, uc2, {"-p", "--", LINK_NAME, name});
}

}  // namespace

// uc2 lists the members of a name together, the newest first, and the names
// in the order of their first member. So the last member of the archive is
// the newest of the name listed last, unless a name listed before it has
// older versions: one of those may come later, and the listing cannot tell.
bool choose_uc2_member(const std::string& listing, std::string& name) {
  if (listing.empty() || listing.back() != '\n') return false;
  std::vector<ListedMember> files;
  for (const std::string& line : split(listing.substr(0, listing.size() - 1), '\n')) {
    ListedMember member;
    if (!parse_line(line, member)) return false;
    // Only a file is a description; a directory of that name is not a member
    // that counts.
    if (!member.directory) files.push_back(member);
  }
  if (files.empty()) return false;
  const ListedMember* newestOfLast = nullptr;
  for (const ListedMember& member : files) {
    if (member.version == 0) newestOfLast = &member;
  }
  if (newestOfLast == nullptr) return false;
  for (const ListedMember& member : files) {
    if (member.version != 0 && member.name != newestOfLast->name) return false;
  }
  if (newestOfLast->size > DESCRIPTION_CAP) return false;
  name = newestOfLast->name;
  return true;
}

// The listing's lines come first, then the members' bytes in the listing's
// order. Every line is at least one byte long, so the length of the first
// lines plus the sizes they list grows with every line, and it equals the
// output's length for one count of lines only: where the listing ends,
// whatever bytes the members hold.
bool take_sole_uc2_member(const std::string& output, std::string& bytes, bool& several) {
  several = false;
  const uint64_t total = output.size();
  uint64_t consumed = 0;
  uint64_t members = 0;
  std::vector<ListedMember> files;
  while (consumed + members < total) {
    size_t end = output.find('\n', consumed);
    if (end == std::string::npos) return false;
    ListedMember member;
    if (!parse_line(output.substr(consumed, end - consumed), member) || member.version != 0)
      return false;
    consumed = end + 1;
    if (member.directory) continue;
    files.push_back(member);
    members += member.size;
  }
  if (consumed + members != total || files.empty()) return false;
  if (files.size() > 1) {
    several = true;
    return false;
  }
  if (files[0].size > DESCRIPTION_CAP) return false;
  bytes = output.substr(consumed);
  return true;
}

ReaderResult read_uc2(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch) {
  // Each program is looked up on PATH once for the run (the batch run's
  // own process looks, before its helpers are forked).
  const std::string uc = platform::remembered_program("uc");
  if (!uc.empty()) {
    platform::ArchiverRun run;
    run.args = {"uc", "e", LINK_NAME, DESCRIPTION_NAME};
    run.program = uc;
    run.linkName = LINK_NAME;
    run.cap = DESCRIPTION_CAP;
    return extract_with_program(archive, archivePath, scratch, run, is_description_name,
                                DESCRIPTION_NAME);
  }
  const std::string uc2 = platform::remembered_program("uc2");
  if (uc2.empty()) return ReaderResult{ArchiveStatus::CANNOT_RUN, {}, 0};
  // "--" ends the options: the archive and the pattern are names.
  ReaderResult printed = run_uc2(archive, archivePath, scratch, uc2,
                                 {"-l", "-T", "-p", "--", LINK_NAME, DESCRIPTION_PATTERN},
                                 DESCRIPTION_CAP + LISTING_ROOM);
  // A run cut at the time limit is final: the archive gets no second one.
  if (printed.status == ArchiveStatus::CANNOT_RUN ||
      printed.status == ArchiveStatus::OUT_OF_RESOURCES ||
      printed.status == ArchiveStatus::TIMED_OUT)
    return printed;
  bool several = false;
  if (printed.status == ArchiveStatus::FOUND) {
    ReaderResult sole{ArchiveStatus::FOUND, {}, 0};
    if (take_sole_uc2_member(printed.bytes, sole.bytes, several)) return sole;
    if (!several) return ReaderResult{};
  }
  // An interrupt ends the run rather than start another uc2.
  if (platform::caught_signal() != 0) return ReaderResult{};
  // Several spellings, or a run that failed (a damaged archive, a member that
  // failed its check, more output than a description): every version is
  // looked at, and only the one that counts is printed.
  return list_then_print(archive, archivePath, scratch, uc2);
}

}  // namespace naro::archive
