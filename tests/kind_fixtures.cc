// Fixtures of the kinds the settings file turns on: see kind_fixtures.h.
#include "kind_fixtures.h"

#include <filesystem>
#include <stdexcept>

#include "fixtures.h"
#include "platform/process.h"

namespace fixtures {

namespace {

namespace fs = std::filesystem;

// 1995-12-09 12:00:00 in MS-DOS form.
constexpr uint16_t DOS_TIME = 12 << 11;
constexpr uint16_t DOS_DATE = ((1995 - 1980) << 9) | (12 << 5) | 9;

void fail(const std::string& what) { throw std::runtime_error(what); }

void put8(std::string& out, uint32_t value) { out += static_cast<char>(value & 0xFF); }

std::string with_separator(const std::string& name, char separator) {
  std::string result = name;
  for (char& c : result)
    if (c == '/') c = separator;
  return result;
}

// Runs a packer in `dir`; it must end well.
void run_in(const std::string& dir, const std::vector<std::string>& args) {
  naro::platform::ProcessOptions options;
  options.workingDir = dir;
  naro::platform::ProcessResult run = naro::platform::run_program(args, options);
  if (!run.started || run.exitStatus != 0) fail(args[0] + " failed");
}

// The members as files under `dir`, each in a directory of its own (so that
// two may differ only in letter case on any file system), returned as the
// directory's names.
std::string stage(const TempDir& dir, const KindMember& member, size_t index) {
  // Appended, not added to a literal: GCC 12 warns falsely about the latter.
  std::string base = "m";
  base += std::to_string(index);
  const fs::path file = fs::path(dir.path()) / base / member.name;
  fs::create_directories(file.parent_path());
  write_file(file.string(), member.bytes);
  return base;
}

}  // namespace

void make_7z(const std::string& path, const std::vector<KindMember>& members) {
  TempDir work;
  const std::string archive = work.file("ARCHIVE.7Z");
  // One member a run, so that the archive keeps their order; stored, so a
  // test can find a member's bytes.
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string base = stage(work, members[i], i);
    run_in(work.file(base), {"7zz", "a", "-bso0", "-bsp0", "-mx0", archive, members[i].name});
  }
  write_file(path, read_file(archive));
}

void make_tar(const std::string& path, const std::vector<KindMember>& members,
              TarPacking packing) {
  TempDir work;
  const std::string archive = work.file("ARCHIVE.TAR");
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string base = stage(work, members[i], i);
    run_in(work.file(base), {"tar", i == 0 ? "-cf" : "-rf", archive, members[i].name});
  }
  switch (packing) {
    case TarPacking::NONE:
      break;
    case TarPacking::GZIP:
      run_in(work.path(), {"gzip", "-n", archive});
      fs::rename(archive + ".gz", archive);
      break;
    case TarPacking::BZIP2:
      run_in(work.path(), {"bzip2", archive});
      fs::rename(archive + ".bz2", archive);
      break;
    case TarPacking::XZ:
      run_in(work.path(), {"xz", archive});
      fs::rename(archive + ".xz", archive);
      break;
  }
  write_file(path, read_file(archive));
}

void make_cab(const std::string& path, const std::vector<KindMember>& members) {
  TempDir work;
  // gcab takes every file from one directory, in the order given: the
  // members' names must differ there.
  std::vector<std::string> args = {"gcab", "-c", work.file("ARCHIVE.CAB")};
  const std::string files = work.file("files");
  for (const KindMember& member : members) {
    const fs::path file = fs::path(files) / member.name;
    fs::create_directories(file.parent_path());
    write_file(file.string(), member.bytes);
    args.push_back(member.name);
  }
  run_in(files, args);
  write_file(path, read_file(work.file("ARCHIVE.CAB")));
}

void make_arc(const std::string& path, const std::vector<KindMember>& members) {
  TempDir work;
  const std::string archive = work.file("ARCHIVE.ARC");
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string base = stage(work, members[i], i);
    run_in(work.file(base), {"arc", "a", archive, members[i].name});
  }
  write_file(path, read_file(archive));
}

namespace {

// An ARC member header, stored (method 2), and its data; a '/' in the name
// makes directory entries (method 0x1E, closed by 0x1F) around it.
std::string arc_member(const KindMember& member) {
  std::string out;
  std::string name = member.name;
  std::vector<std::string> dirs;
  for (size_t slash; (slash = name.find('/')) != std::string::npos;) {
    dirs.push_back(name.substr(0, slash));
    name.erase(0, slash + 1);
  }
  auto header = [&out](uint8_t method, const std::string& entry, const std::string& bytes) {
    out += '\x1A';
    put8(out, method);
    std::string field = entry.substr(0, 12);
    field.resize(13, '\0');
    out += field;
    put32(out, static_cast<uint32_t>(bytes.size()));
    put16(out, DOS_DATE);
    put16(out, DOS_TIME);
    put16(out, crc16(bytes));
    put32(out, static_cast<uint32_t>(bytes.size()));
    out += bytes;
  };
  for (const std::string& dir : dirs) header(0x1E, dir, "");
  header(0x02, name, member.bytes);
  for (size_t i = 0; i < dirs.size(); ++i) out += "\x1A\x1F";
  return out;
}

}  // namespace

bool make_pak(const std::string& path, const std::string& pakArchive,
              const std::vector<KindMember>& members) {
  const std::string pak = read_file(pakArchive);
  if (pak.size() < 29 || pak[0] != '\x1A') return false;
  const uint32_t packed = static_cast<uint8_t>(pak[15]) | static_cast<uint8_t>(pak[16]) << 8 |
                          static_cast<uint8_t>(pak[17]) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(pak[18])) << 24;
  if (29 + static_cast<size_t>(packed) > pak.size()) return false;
  std::string archive = pak.substr(0, 29 + packed);
  for (const KindMember& member : members) archive += arc_member(member);
  archive += std::string("\x1A\x00", 2);
  write_file(path, archive);
  return true;
}

void make_rar(const std::string& path, const std::vector<KindMember>& members, bool solid) {
  auto block = [](uint8_t type, uint16_t flags, const std::string& rest) {
    std::string body;
    put8(body, type);
    put16(body, flags);
    put16(body, static_cast<uint32_t>(7 + rest.size()));
    body += rest;
    std::string out;
    put16(out, crc32(body) & 0xFFFF);
    return out + body;
  };
  std::string archive("Rar!\x1A\x07\x00", 7);
  archive += block(0x73, solid ? 0x0008 : 0x0000, std::string(6, '\0'));
  for (const KindMember& member : members) {
    const std::string name = with_separator(member.name, '\\');
    std::string rest;
    put32(rest, static_cast<uint32_t>(member.bytes.size()));  // packed
    put32(rest, static_cast<uint32_t>(member.bytes.size()));  // unpacked
    put8(rest, 0);                                            // MS-DOS
    put32(rest, crc32(member.bytes));
    put32(rest, static_cast<uint32_t>(DOS_DATE) << 16 | DOS_TIME);
    put8(rest, 29);    // version needed: RAR 2.9
    put8(rest, 0x30);  // stored
    put16(rest, static_cast<uint32_t>(name.size()));
    put32(rest, 0x20);  // archive attribute
    rest += name;
    archive += block(0x74, 0x8000, rest) + member.bytes;
  }
  archive += std::string("\xC4\x3D\x7B\x00\x40\x07\x00", 7);  // end of archive
  write_file(path, archive);
}

void make_zoo(const std::string& path, const std::vector<KindMember>& members) {
  constexpr uint32_t TAG = 0xFDC4A7DC;
  constexpr uint32_t START = 34;
  std::string archive = "ZOO 2.10 Archive.\x1A";
  archive.resize(20, '\0');
  put32(archive, TAG);
  put32(archive, START);
  put32(archive, static_cast<uint32_t>(-static_cast<int32_t>(START)));
  put8(archive, 2);  // version 2.0
  put8(archive, 0);
  for (const KindMember& member : members) {
    const size_t slash = member.name.rfind('/');
    const std::string name = slash == std::string::npos ? member.name : member.name.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? "" : member.name.substr(0, slash);
    // The long name and the directory, each with its zero byte.
    const std::string longName = name + '\0';
    const std::string dirName = dir.empty() ? "" : dir + '\0';
    std::string variable;
    put8(variable, static_cast<uint32_t>(longName.size()));
    put8(variable, static_cast<uint32_t>(dirName.size()));
    variable += longName + dirName;
    constexpr size_t FIXED = 56;  // up to the variable part
    const uint32_t data = static_cast<uint32_t>(archive.size() + FIXED + variable.size());
    std::string entry;
    put32(entry, TAG);
    put8(entry, 2);  // entry type 2: long names and directories
    put8(entry, 0);  // stored
    put32(entry, data + static_cast<uint32_t>(member.bytes.size()));  // the next entry
    put32(entry, data);
    put16(entry, DOS_DATE);
    put16(entry, DOS_TIME);
    put16(entry, crc16(member.bytes));
    put32(entry, static_cast<uint32_t>(member.bytes.size()));
    put32(entry, static_cast<uint32_t>(member.bytes.size()));
    put8(entry, 2);  // made by 2.0
    put8(entry, 0);
    put8(entry, 0);  // not deleted
    put8(entry, 0);  // structure
    put32(entry, 0);  // no comment
    put16(entry, 0);
    std::string shortName = name.substr(0, 12);
    shortName.resize(13, '\0');
    entry += shortName;
    put16(entry, static_cast<uint32_t>(variable.size()));
    put8(entry, 127);  // time zone unknown
    put16(entry, 0);   // the entry's CRC, not checked
    if (entry.size() != FIXED) fail("zoo entry layout");
    archive += entry + variable + member.bytes;
  }
  // The last entry points nowhere.
  std::string end;
  put32(end, TAG);
  end.resize(56, '\0');
  archive += end;
  write_file(path, archive);
}

void make_lzx(const std::string& path, const std::vector<KindMember>& members) {
  std::string archive("LZX\x00\x00\x0C\x0A\x04\x00\x00", 10);
  for (const KindMember& member : members) {
    std::string entry;
    put16(entry, 0);  // attributes
    put32(entry, static_cast<uint32_t>(member.bytes.size()));
    put32(entry, static_cast<uint32_t>(member.bytes.size()));  // one block of its own
    put8(entry, 0);   // MS-DOS
    put8(entry, 0);   // stored
    put16(entry, 0);  // flags
    put8(entry, 0);   // no comment
    put8(entry, 10);  // version
    put16(entry, 0);
    // Day, month - 1, year - 1970, hour, minute, second.
    put32(entry, 9u << 27 | 11u << 23 | 25u << 17 | 12u << 12);
    put32(entry, crc32(member.bytes));
    put32(entry, 0);  // the header's CRC, not checked
    put8(entry, static_cast<uint32_t>(member.name.size()));
    archive += entry + member.name + member.bytes;
  }
  write_file(path, archive);
}

bool have_unar() {
  return !naro::platform::find_program("unar").empty() &&
         !naro::platform::find_program("lsar").empty();
}

bool unar_member(const std::string& archive, unsigned index, std::string& bytes) {
  naro::platform::ProcessOptions options;
  options.captureLimit = 64 << 20;
  naro::platform::ProcessResult run = naro::platform::run_program(
      {"unar", "-q", "-o", "-", "-i", "--", archive, std::to_string(index)}, options);
  bytes = run.output;
  return run.started && run.exitStatus == 0;
}

}  // namespace fixtures
