// The command line and the paths made from it: the destination, the tag file
// beside the program, and the header line of a listing entry. The input is a
// date word (two bytes) and the words of a command line, separated by zero
// bytes; argument 0 is the program's name.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "run/command_line.h"
#include "run/batch_run.h"
#include "run/tag_line.h"

namespace naro::fuzz {

using run::CommandLine;
using run::listing_header;
using run::parse_command_line;
using run::RunMode;
using run::tag_file_path;

namespace {

// At most this many words, so that every count of arguments the parser tells
// apart (none, a file, a file and a destination, more) is reached.
constexpr size_t MAX_WORDS = 4;

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void check_command_line(const std::vector<std::string>& words) {
  std::vector<const char*> arguments{"naro"};
  for (const std::string& word : words) arguments.push_back(word.c_str());
  const int count = static_cast<int>(arguments.size());
  const CommandLine line = parse_command_line(count, arguments.data());
  if (count < 2) {
    fuzz::check(line.mode == RunMode::USAGE && line.fileName.empty(),
                "no arguments: the usage screen");
    return;
  }
  fuzz::check(line.mode != RunMode::USAGE, "with arguments, no usage screen");
  const std::string& first = words[0];
  const bool batch = first.size() == 2 && (first[0] == '-' || first[0] == '/') &&
                     (first[1] == 'B' || first[1] == 'b');
  fuzz::check((line.mode == RunMode::BATCH) == batch, "-B or /B in any case, alone, is batch mode");
  if (batch) {
    fuzz::check(line.fileName.empty() && line.destPath.empty(), "batch mode takes nothing more");
    return;
  }
  fuzz::check(line.fileName == first, "the first word names the file, unchanged");
  const bool destination = count == 3 && !words[1].empty();
  fuzz::check(!line.destPath.empty() == destination, "a destination is a second and last word");
  if (!destination) {
    fuzz::check(line.destPath.empty() && output_path(line) == "FILE_ID.DIZ",
                "without a destination, FILE_ID.DIZ here");
    return;
  }
  const std::string& given = words[1];
  fuzz::check(line.destPath == (ends_with(given, "/") ? given : given + "/"),
              "the destination gains one '/' if it has none");
  fuzz::check(output_path(line) == line.destPath + "FILE_ID.DIZ",
              "the output is FILE_ID.DIZ in the destination");
}

void check_tag_file_path(const std::string& program) {
  const std::string tag = tag_file_path(program);
  const size_t slash = program.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string name = program.substr(nameStart);
  fuzz::check(tag.compare(0, nameStart, program, 0, nameStart) == 0,
              "the tag file is beside the program");
  const bool extension = name.size() >= 4 && name[name.size() - 4] == '.';
  const std::string expected =
      extension ? program.substr(0, program.size() - 3) + "TAG" : program + ".TAG";
  fuzz::check(tag == expected, "TAG replaces a three-letter extension, else .TAG is added");
}

// At least two digits: the year 2000 is 100.
std::string two_digits(unsigned value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

void check_listing_header(const std::string& name, uint16_t date) {
  const std::string expected = name + " P " + two_digits((date >> 9) + 80u) +
                               two_digits((date >> 5) & 15u) + two_digits(date & 31u) + "\n";
  fuzz::check(listing_header(name, date) == expected,
              "the header is the name, P and the date in full");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::InputScope scope;
  const uint16_t date = static_cast<uint16_t>(data[0] | data[1] << 8);
  std::vector<std::string> words;
  if (size > 2) {
    std::string all(reinterpret_cast<const char*>(data + 2), size - 2);
    size_t start = 0;
    for (;;) {
      const size_t end = all.find('\0', start);
      words.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos || words.size() == MAX_WORDS) break;
      start = end + 1;
    }
  }
  check_command_line(words);
  for (const std::string& word : words) {
    check_tag_file_path(word);
    check_tag_file_path("/usr/local/bin/" + word);
    check_listing_header(word, date);
  }
  return 0;
}

}  // namespace naro::fuzz
