// The readers of the kinds the settings file turns on, on any bytes: the
// in-process ones (libarchive fed by naro's block reader for RAR, 7z, CAB and
// tar; the RAR header walk that decides between libarchive and unar) and the
// parser of what lsar prints. The first byte chooses the reader, the rest is
// its input. No program is started (PATH holds none).
#include <string>
#include <vector>

#include "archive/libarchive_formats.h"
#include "archive/member_rules.h"
#include "archive/unar_reader.h"
#include "fuzz_support.h"

namespace naro::fuzz {

namespace {

using archive::DecodeStatus;
using archive::DESCRIPTION_CAP;
using archive::LibarchiveFormat;
using archive::LibarchiveMember;

bool is_description(const LibarchiveMember& member) {
  return member.regularFile && archive::is_description_name(member.name.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::InputScope scope;
  static fuzz::MemoryFile file;
  const uint8_t choice = data[0] % 6;
  ++data;
  --size;
  if (choice == 5) {
    std::vector<archive::UnarMember> members;
    if (!archive::parse_lsar_listing(std::string(reinterpret_cast<const char*>(data), size),
                                     members))
      return 0;
    archive::UnarMember chosen;
    if (archive::choose_unar_member(members, chosen)) {
      fuzz::check(archive::is_description_name(chosen.name.c_str()) && chosen.regularFile &&
                      chosen.size <= DESCRIPTION_CAP,
                  "the chosen member is a top-level FILE_ID.DIZ within the cap");
    }
    return 0;
  }
  file.fill(data, size);
  if (choice == 4) {
    auto opened = file.open();
    const archive::RarHeaders headers = archive::walk_rar_headers(*opened);
    fuzz::check(headers.crcs.size() <= size / 7, "a file header takes at least seven bytes");
    return 0;
  }
  const LibarchiveFormat formats[] = {LibarchiveFormat::RAR, LibarchiveFormat::SEVEN_ZIP,
                                      LibarchiveFormat::CAB, LibarchiveFormat::TAR};
  const LibarchiveFormat format = formats[choice];
  std::string first;
  size_t index = SIZE_MAX;
  auto opened = file.open();
  const DecodeStatus status =
      archive::decode_libarchive_member(*opened, format, is_description, first, &index);
  fuzz::check(first.size() <= DESCRIPTION_CAP, "never more than the cap");
  fuzz::check(status == DecodeStatus::DECODED || first.empty(), "bytes only with a description");
  // The same archive read again gives the same answer.
  std::string again;
  auto reopened = file.open();
  fuzz::check(archive::decode_libarchive_member(*reopened, format, is_description, again) ==
                      status &&
                  again == first,
              "a second reading agrees");
  return 0;
}

}  // namespace naro::fuzz
