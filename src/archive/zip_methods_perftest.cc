// How fast the decoders of shrink, reduce and implode are: every member of
// those methods in the shared corpus's ZIP archives, decoded again and again
// for a fifth of a second, and the time a mebibyte of output takes. Built
// with the tests, run by hand:
//   build-werror-g++/src/archive/naro_zip_methods_perftest [CORPUS_DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip_methods.h"
#include "fixtures.h"
#include "zip_packers.h"

namespace naro::archive {

namespace {

DecodeStatus decode(const fixtures::ZipMemberData& member, std::string& out) {
  const std::span<const uint8_t> packed(reinterpret_cast<const uint8_t*>(member.packed.data()),
                                        member.packed.size());
  if (member.method == 1) return unshrink(packed, member.size, member.size, out);
  if (member.method == 6) return explode(packed, member.size, member.flags, member.size, out);
  return unreduce(packed, member.size, member.method - 1, member.size, out);
}

int run(const std::string& corpus) {
  std::vector<std::filesystem::path> archives;
  for (const auto& entry : std::filesystem::directory_iterator(corpus))
    if (entry.path().extension() == ".zip") archives.push_back(entry.path());
  std::sort(archives.begin(), archives.end());
  std::printf("%-22s %-12s %6s %10s %9s %9s\n", "archive", "member", "method", "bytes", "ms",
              "ms/MiB");
  for (const auto& archive : archives) {
    for (const auto& member : fixtures::zip_members(fixtures::read_file(archive.string()))) {
      if (member.method < 1 || member.method > 6 || member.size == 0) continue;
      std::string out;
      const auto start = std::chrono::steady_clock::now();
      int rounds = 0;
      std::chrono::duration<double, std::milli> spent{};
      do {
        if (decode(member, out) != DecodeStatus::DECODED) {
          std::printf("%s %s: not decoded\n", archive.filename().c_str(), member.name.c_str());
          return 1;
        }
        ++rounds;
        spent = std::chrono::steady_clock::now() - start;
      } while (spent.count() < 200);
      const double each = spent.count() / rounds;
      std::printf("%-22s %-12s %6u %10u %9.3f %9.2f\n", archive.filename().c_str(),
                  member.name.c_str(), member.method, member.size, each,
                  each * (1 << 20) / member.size);
    }
  }
  return 0;
}

}  // namespace

}  // namespace naro::archive

int main(int argc, char** argv) {
  return naro::archive::run(argc > 1 ? argv[1] : NARO_SOURCE_DIR "/../shared/corpus/zip");
}
