// unar extracts the top-level members whose names match FILE_ID.DIZ in any
// letter case into its scratch directory, in one run. unar matches its
// patterns against the whole path with letter case, so the pattern spells
// each letter both ways and, holding no '/', takes no member in a folder;
// unar overwrites a name it meets again, so of one spelling the last stays.
// When that one file is what it leaves, it is the description. Only when it
// leaves several spellings (or something that is not a plain file), or the
// run fails (a damaged member, one over the cap), does naro list the archive
// with `lsar -j`, choose the member that counts and have unar extract that
// one alone by its index (`-i`).
#include "archive/unar_reader.h"

#include <utility>

#include "archive/program_runner.h"
#include "platform/archiver.h"
#include "platform/interrupts.h"
#include "platform/process.h"

namespace naro::archive {

using platform::InputFile;
using platform::ScratchArea;

namespace {

const char DESCRIPTION_PATTERN[] = "[Ff][Ii][Ll][Ee]_[Ii][Dd].[Dd][Ii][Zz]";
// Room for the listing of an archive of many members.
constexpr size_t LISTING_LIMIT = 16 << 20;
// Room for what unar says while it extracts the members that match.
constexpr size_t PRINTED_LIMIT = 64 << 10;

// unar matches its pattern against a path it has tidied ("SUB/../FILE_ID.DIZ"
// is FILE_ID.DIZ to it), but says what it extracts by the path the archive
// stores, a line "  PATH  (SIZE B)... OK." each. The extracted member was at
// the top level only when every such line names FILE_ID.DIZ in some letter
// case and nothing else.
bool named_plainly(const std::string& printed) {
  size_t start = 0;
  while (start < printed.size()) {
    size_t end = printed.find('\n', start);
    if (end == std::string::npos) end = printed.size();
    const std::string line = printed.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, 2, "  ") != 0) continue;
    const size_t close = line.find("  (", 2);
    if (close == std::string::npos) return false;
    if (!is_description_name(line.substr(2, close - 2).c_str())) return false;
  }
  return true;
}

const char* link_name(UnarFormat format) {
  switch (format) {
    case UnarFormat::ARC:
      return "ARCHIVE.ARC";
    case UnarFormat::PAK:
      return "ARCHIVE.PAK";
    case UnarFormat::ZOO:
      return "ARCHIVE.ZOO";
    case UnarFormat::LZX:
      return "ARCHIVE.LZX";
    case UnarFormat::ACE:
      return "ARCHIVE.ACE";
    case UnarFormat::RAR:
      return "ARCHIVE.RAR";
  }
  return "ARCHIVE";
}

platform::ArchiverRun unar_run(const std::string& program, const char* link,
                               std::vector<std::string> args, size_t cap) {
  platform::ArchiverRun run;
  run.program = program;
  run.args = std::move(args);
  run.linkName = link;
  run.cap = cap;
  return run;
}

// The JSON that lsar prints: the values of the members' objects that tell
// naro something, the rest passed over.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}

  bool listing(std::vector<UnarMember>& members) {
    members.clear();
    skip_space();
    if (!take('{')) return false;
    bool found = false;
    if (take('}')) return false;
    do {
      std::string key;
      if (!string(key) || !take(':')) return false;
      if (key == "lsarContents") {
        if (!contents(members)) return false;
        found = true;
      } else if (!value(0)) {
        return false;
      }
    } while (take(','));
    return take('}') && at_end() && found;
  }

 private:
  static constexpr int MAX_DEPTH = 64;

  bool contents(std::vector<UnarMember>& members) {
    if (!take('[')) return false;
    if (take(']')) return true;
    do {
      UnarMember member;
      if (!entry(member)) return false;
      members.push_back(std::move(member));
    } while (take(','));
    return take(']');
  }

  bool entry(UnarMember& member) {
    if (!take('{')) return false;
    bool named = false;
    bool indexed = false;
    if (!take('}')) {
      do {
        std::string key;
        if (!string(key) || !take(':')) return false;
        if (key == "XADFileName") {
          if (!string(member.name)) return false;
          named = true;
        } else if (key == "XADIndex") {
          if (!number(member.index)) return false;
          indexed = true;
        } else if (key == "XADFileSize") {
          if (!number(member.size)) return false;
        } else if (key == "XADIsDirectory" || key == "XADIsLink" || key == "XADIsHardLink" ||
                   key == "XADIsResourceFork" || key == "XADIsCharacterDevice" ||
                   key == "XADIsBlockDevice" || key == "XADIsFIFO") {
          uint64_t flag = 0;
          if (!flag_value(flag)) return false;
          if (flag != 0) member.regularFile = false;
        } else if (!value(0)) {
          return false;
        }
      } while (take(','));
      if (!take('}')) return false;
    }
    return named && indexed;
  }

  bool value(int depth) {
    if (depth > MAX_DEPTH) return false;
    skip_space();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') {
      std::string ignored;
      return string(ignored);
    }
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++at_;
      if (take(close)) return true;
      do {
        if (c == '{') {
          std::string key;
          if (!string(key) || !take(':')) return false;
        }
        if (!value(depth + 1)) return false;
      } while (take(','));
      return take(close);
    }
    if (word("true") || word("false") || word("null")) return true;
    return any_number();
  }

  bool flag_value(uint64_t& flag) {
    skip_space();
    if (word("true")) return (flag = 1), true;
    if (word("false")) return (flag = 0), true;
    return number(flag);
  }

  bool word(const char* literal) {
    const std::string_view want(literal);
    if (text_.compare(at_, want.size(), want) != 0) return false;
    at_ += want.size();
    return true;
  }

  // A whole number that fits 64 bits.
  bool number(uint64_t& result) {
    skip_space();
    const size_t start = at_;
    result = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      const uint64_t digit = static_cast<uint64_t>(text_[at_] - '0');
      if (result > (UINT64_MAX - digit) / 10) return false;
      result = result * 10 + digit;
      ++at_;
    }
    return at_ > start;
  }

  bool any_number() {
    const size_t start = at_;
    while (at_ < text_.size() && std::string_view("+-0123456789.eE").find(text_[at_]) !=
                                     std::string_view::npos)
      ++at_;
    return at_ > start;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(uint32_t& code) {
    if (text_.size() - at_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex(text_[at_++]);
      if (digit < 0) return false;
      code = code << 4 | static_cast<uint32_t>(digit);
    }
    return true;
  }

  static void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool string(std::string& out) {
    out.clear();
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char escaped = text_[at_++];
      switch (escaped) {
        case '"':
        case '\\':
        case '/':
          out += escaped;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xD800 && code < 0xDC00 && text_.compare(at_, 2, "\\u") == 0) {
            at_ += 2;
            uint32_t low = 0;
            if (!hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, code);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                  text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }

  bool take(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }

  const std::string& text_;
  size_t at_ = 0;
};

// lsar lists the archive, the member that counts is chosen, and unar
// extracts that one alone by its index.
ReaderResult list_then_extract(InputFile& archive, const std::string& archivePath,
                               ScratchArea& scratch, const std::string& unar, const char* link) {
  ReaderResult none;
  const std::string lsar = platform::find_program("lsar");
  if (lsar.empty()) {
    none.status = ArchiveStatus::CANNOT_RUN;
    return none;
  }
  platform::ArchiverRun listing = unar_run(lsar, link, {"lsar", "-j", "--", link}, LISTING_LIMIT);
  ReaderResult listed = print_with_program(archive, archivePath, scratch, listing);
  if (listed.status != ArchiveStatus::FOUND) {
    listed.bytes.clear();
    return listed;
  }
  std::vector<UnarMember> members;
  UnarMember chosen;
  if (!parse_lsar_listing(listed.bytes, members) || !choose_unar_member(members, chosen))
    return none;
  if (platform::caught_signal() != 0) return none;
  // Extracted, not printed: printing, unar tells a failed checksum only on
  // its standard error, where a confined unar also complains of what it may
  // not read; extracting, it fails.
  platform::ArchiverRun extract = unar_run(
      unar, link,
      {"unar", "-q", "-f", "-D", "-nr", "-k", "skip", "-o", ".", "-i", "--", link,
       std::to_string(chosen.index)},
      DESCRIPTION_CAP);
  bool unsure = false;
  ReaderResult result =
      extract_sole_with_program(archive, archivePath, scratch, extract, is_description_name, unsure);
  if (unsure || (result.status == ArchiveStatus::FOUND && result.bytes.size() != chosen.size))
    result.status = ArchiveStatus::NOT_FOUND;
  if (result.status != ArchiveStatus::FOUND) result.bytes.clear();
  return result;
}

}  // namespace

bool parse_lsar_listing(const std::string& json, std::vector<UnarMember>& members) {
  JsonReader reader(json);
  return reader.listing(members);
}

bool choose_unar_member(const std::vector<UnarMember>& members, UnarMember& chosen) {
  const UnarMember* last = nullptr;
  for (const UnarMember& member : members)
    if (member.regularFile && is_description_name(member.name.c_str())) last = &member;
  if (last == nullptr || last->size > DESCRIPTION_CAP) return false;
  chosen = *last;
  return true;
}

ReaderResult read_with_unar(InputFile& archive, const std::string& archivePath,
                            ScratchArea& scratch, UnarFormat format) {
  const std::string unar = platform::find_program("unar");
  if (unar.empty()) {
    ReaderResult result;
    result.status = ArchiveStatus::CANNOT_RUN;
    return result;
  }
  const char* link = link_name(format);
  // Into the scratch directory itself (-D: no folder of the archive's name),
  // replacing a name met again (-f); nested archives are not opened, and
  // Mac resource forks are dropped. Not quiet: unar names each member it
  // extracts as the archive stores it.
  platform::ArchiverRun extract =
      unar_run(unar, link,
               {"unar", "-f", "-D", "-nr", "-k", "skip", "-o", ".", "--", link,
                DESCRIPTION_PATTERN},
               DESCRIPTION_CAP);
  extract.printedLimit = PRINTED_LIMIT;
  bool unsure = false;
  std::string printed;
  ReaderResult result = extract_sole_with_program(archive, archivePath, scratch, extract,
                                                  is_description_name, unsure, &printed);
  if (!unsure && result.status == ArchiveStatus::FOUND && !named_plainly(printed)) unsure = true;
  if (!unsure || platform::caught_signal() != 0) return result;
  return list_then_extract(archive, archivePath, scratch, unar, link);
}

ReaderResult read_arc(InputFile& archive, const std::string& archivePath,
                      ScratchArea& scratch) {
  return read_with_unar(archive, archivePath, scratch, UnarFormat::ARC);
}

ReaderResult read_pak(InputFile& archive, const std::string& archivePath,
                      ScratchArea& scratch) {
  return read_with_unar(archive, archivePath, scratch, UnarFormat::PAK);
}

ReaderResult read_zoo(InputFile& archive, const std::string& archivePath,
                      ScratchArea& scratch) {
  return read_with_unar(archive, archivePath, scratch, UnarFormat::ZOO);
}

ReaderResult read_lzx(InputFile& archive, const std::string& archivePath,
                      ScratchArea& scratch) {
  return read_with_unar(archive, archivePath, scratch, UnarFormat::LZX);
}

ReaderResult read_ace(InputFile& archive, const std::string& archivePath,
                      ScratchArea& scratch) {
  return read_with_unar(archive, archivePath, scratch, UnarFormat::ACE);
}

}  // namespace naro::archive
