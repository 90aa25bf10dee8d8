// The settings file's parser on any text: parse_settings against the rules
// written out once more, line by line.
#include <string>
#include <string_view>
#include <vector>

#include "describe/kind_table.h"
#include "fuzz_support.h"
#include "run/settings_file.h"

namespace naro::fuzz {

namespace {

// Only ASCII a to z change, whatever the locale, so bytes above 0x7F come through untouched.
std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The lines that say something: comment and CR cut, spaces trimmed.
struct Line {
  unsigned number;
  std::string_view text;
};

// The returned views point into the caller's text, which must outlive them. Numbers start at 1 and
// count blank and comment lines too, so "\n# x\nkinds = rar" yields one entry with number 3.
std::vector<Line> meaningful_lines(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<Line> lines;
  unsigned number = 0;
  size_t start = 0;
  while (start < text.size()) {
    ++number;
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // For a last line without LF this lands one past the size and ends the loop; a final LF adds
    // no empty line.
    start = end + 1;
    // One CR goes, and only at the line's end; any other that survives trimming counts as a
    // control byte below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The comment is cut before trimming, so the blanks in front of '#' go too. Without a '#',
    // find gives npos and substr keeps the whole line.
    line = trimmed(line.substr(0, line.find('#')));
    if (!line.empty()) lines.push_back({number, line});
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputScope scope;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const run::ParsedSettings parsed = run::parse_settings(text, describe::is_kind_word);
  const std::vector<Line> lines = meaningful_lines(text);
  std::vector<std::string> words;
  for (const Line& line : lines) {
    const size_t equals = line.text.find('=');
    const bool settingLine = equals != std::string_view::npos &&
                             upper(trimmed(line.text.substr(0, equals))) == "KINDS";
    if (!settingLine) {
      // The first bad line decides the result, so nothing after it is looked at.
      fuzz::check(!parsed.ok && parsed.line == line.number,
            "a line that is not kinds = ... stops the parse there");
      return 0;
    }
    std::string_view value = line.text.substr(equals + 1);
    bool control = false;
    // The whole line is searched, key included, but not its comment, which is already cut. The
    // cast matters where char is signed: 0x80 and up would be negative and pass for control bytes.
    for (char c : line.text)
      control = control || (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
    if (control) {
      fuzz::check(!parsed.ok && parsed.line == line.number, "a control byte makes a line malformed");
      return 0;
    }
    size_t at = 0;
    // Runs of blanks and commas separate words, so "rar,, 7z" gives RAR and 7Z, and an empty value
    // gives none. After trailing separators `end` equals `at` and no word is added.
    while (at < value.size()) {
      while (at < value.size() && (blank(value[at]) || value[at] == ',')) ++at;
      size_t end = at;
      while (end < value.size() && !blank(value[end]) && value[end] != ',') ++end;
      if (end > at) {
        const std::string word = upper(value.substr(at, end - at));
        if (!describe::is_kind_word(word)) {
          fuzz::check(!parsed.ok && parsed.line == line.number, "an unknown word stops the parse there");
          return 0;
        }
        words.push_back(word);
      }
      at = end;
    }
  }
  // Reached only when no line was rejected, which includes a text with no meaningful lines.
  fuzz::check(parsed.ok && parsed.line == 0 && parsed.problem.empty(), "every other text parses");
  fuzz::check(parsed.kinds == words, "the kinds are every word of every kinds line, in order");
  for (const std::string& word : parsed.kinds)
    fuzz::check(describe::kind_for_word(word) >= describe::KIND_RAR, "every word names a kind of the settings");
  return 0;
}

}  // namespace naro::fuzz
