/*
 * Finds, loads and parses the optional settings file. read_settings first resets the settings to
 * their defaults, then gathers the file in memory and passes the text to parse_settings, which
 * touches neither console nor settings and reports the first bad line in its result. Kinds are
 * turned on only once the whole text has parsed, so an error on the last line leaves none of the
 * earlier ones on.
 */
#include "run/settings_file.h"

#include "console/console.h"
#include "platform/file_system.h"
#include "run/run_end.h"

namespace naro::run {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Works on ASCII alone, whatever the locale; bytes of UTF-8 sequences pass unchanged.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = ascii_upper(c);
  return result;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A control byte other than the tab has no place in a setting: it is a sign
// of a file that is not a settings file at all.
bool holds_control(std::string_view text) {
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return true;
  }
  return false;
}

// Starts from a fresh result, so kinds gathered from earlier lines are dropped.
ParsedSettings failure(unsigned line, std::string problem) {
  ParsedSettings parsed;
  parsed.ok = false;
  parsed.line = line;
  parsed.problem = std::move(problem);
  return parsed;
}

}  // namespace

ParsedSettings parse_settings(std::string_view text, bool (*knownKind)(const std::string& word)) {
  ParsedSettings parsed;
  // A file saved by an editor that marks UTF-8.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  unsigned number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline gives npos: the line is then the rest of the text, and
    // removing all of it ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Lines from DOS end in CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The comment is cut before trimming, so blanks in front of '#' go too. Control bytes inside a
    // comment are therefore not seen by the check below.
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || holds_control(line))
      return failure(number, "not a setting of the form name = value.");
    const std::string_view name = trim(line.substr(0, equals));
    bool plainName = !name.empty();
    for (char c : name) plainName = plainName && is_name_char(c);
    if (!plainName) return failure(number, "not a setting of the form name = value.");
    if (upper(name) != "KINDS")
      return failure(number, "unknown setting \"" + std::string(name) + "\".");
    std::string_view value = line.substr(equals + 1);
    while (!value.empty()) {
      // Separators are skipped as a run, so empty items make no words: "rar,,7zz" gives "rar",
      // then "7zz". A value with nothing but separators ends the loop and adds no kinds.
      const size_t start = value.find_first_not_of(" \t,");
      if (start == std::string_view::npos) break;
      value.remove_prefix(start);
      const size_t stop = value.find_first_of(" \t,");
      const std::string_view word = value.substr(0, stop);
      value.remove_prefix(word.size());
      const std::string kind = upper(word);
      if (!knownKind(kind)) return failure(number, "unknown kind \"" + std::string(word) + "\".");
      parsed.kinds.push_back(kind);
    }
  }
  return parsed;
}

std::string settings_file_path(const std::string& programPath) {
  const size_t slash = programPath.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t length = programPath.size();
  // The bound keeps the dot within the file name and the index from wrapping: in "/a.b/c" the
  // fourth character from the end is a dot, but 6 < 5 + 4, so ".CFG" is appended.
  if (length >= nameStart + 4 && programPath[length - 4] == '.')
    return programPath.substr(0, length - 3) + "CFG";
  return programPath + ".CFG";
}

void read_settings(console::Console& console, const std::string& programPath,
                   describe::Settings& settings) {
  settings = describe::Settings{};
  const std::string path = settings_file_path(programPath);
  if (platform::names_nothing(path)) return;
  platform::InputFile::Opened opened = platform::InputFile::open_regular(path);
  if (opened.status != platform::InputFile::Status::OPENED) {
    console.errf("Error: Could not read %s\n", path.c_str());
    throw RunEnded{1, 0};
  }
  std::string text;
  for (std::string_view block; !(block = opened.file->next_block()).empty();) {
    // Checked before appending, so the text never grows past the limit; a file of exactly
    // SETTINGS_MAX bytes is accepted.
    if (text.size() + block.size() > SETTINGS_MAX) {
      console.errf("Error: %s is larger than %zu bytes.\n", path.c_str(), SETTINGS_MAX);
      throw RunEnded{1, 0};
    }
    text.append(block);
  }
  // Must come before parsing: a text cut short by a failed read could otherwise parse as a
  // complete file.
  if (opened.file->read_failed()) {
    console.errf("Error: Could not read %s\n", path.c_str());
    throw RunEnded{1, 0};
  }
  const ParsedSettings parsed = parse_settings(text, describe::is_kind_word);
  if (!parsed.ok) {
    console.errf("Error: %s line %u: %s\n", path.c_str(), parsed.line, parsed.problem.c_str());
    throw RunEnded{1, 0};
  }
  // Parsing accepted these words through is_kind_word, so only known ones get here.
  for (const std::string& word : parsed.kinds) settings.turn_on(describe::kind_for_word(word));
}

}  // namespace naro::run
