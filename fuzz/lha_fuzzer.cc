// The LHA route: liblhasa fed from naro's stream, the choice of the member by
// the name the archive stores, the length and CRC check, the cap, and the
// describe paths on top, the copy-out to a destination included. The input is
// the archive.
//
// The members are listed first. The description must be the last one that is
// a regular file at the top level named FILE_ID.DIZ as stored, and one that
// liblhasa names so too; decoding that member alone must give the same. It is
// a description exactly when liblhasa's own check of it, reading the archive
// from memory, passes and it is within the cap.
#include <stdio.h>
#include <strings.h>

#include <string>
#include <vector>

#include "archive/lha_reader.h"
#include "describe/kind_table.h"
#include "fuzz_support.h"
#include "lhasa.h"

namespace naro::fuzz {

using describe::KIND_LHA;
using describe::ListingStyle;

namespace {

using archive::ArchiveStatus;
using archive::DecodeStatus;
using archive::DESCRIPTION_CAP;
using archive::LhaMember;

bool has_separator(const std::string& name) {
  return name.find_first_of("/\\\xFF") != std::string::npos;
}

// Whether the index-th member is within the cap and passes liblhasa's own
// check (which is not made past the cap: it would decode all of it).
bool library_check(const uint8_t* data, size_t size, size_t index) {
  bool passes = false;
  FILE* memory = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  fuzz::check(memory != nullptr, "the archive opens in memory");
  LHAInputStream* stream = lha_input_stream_from_FILE(memory);
  LHAReader* reader = lha_reader_new(stream);
  lha_reader_set_dir_policy(reader, LHA_READER_DIR_PLAIN);
  LHAFileHeader* header = nullptr;
  for (size_t i = 0; i <= index; ++i)
    if ((header = lha_reader_next_file(reader)) == nullptr) break;
  if (header != nullptr && header->length <= DESCRIPTION_CAP)
    passes = lha_reader_check(reader, nullptr, nullptr) != 0;
  lha_reader_free(reader);
  lha_input_stream_free(stream);
  fclose(memory);
  return passes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputScope scope;
  static fuzz::MemoryFile file;
  static const ListingStyle batch = fuzz::batch_style("-= Fuzz tag =-");
  file.fill(data, size);

  std::string bytes = "left over";
  const ArchiveStatus status = fuzz::read_archive(KIND_LHA, file, bytes);
  fuzz::check(status != ArchiveStatus::CANNOT_RUN, "LHA needs no program");

  std::unique_ptr<platform::InputFile> archive = file.open();
  std::vector<LhaMember> members;
  std::string unused;
  const DecodeStatus listed = archive::decode_lha_member(
      *archive,
      [&](const LhaMember& member) {
        members.push_back(member);
        return false;
      },
      unused);
  fuzz::check(listed == DecodeStatus::NO_MEMBER && unused.empty(), "listing decodes nothing");
  size_t chosen = members.size();
  for (size_t i = 0; i < members.size(); ++i) {
    const LhaMember& member = members[i];
    if (member.topLevel)
      fuzz::check(!has_separator(member.storedName) &&
                      member.libraryPath.find('/') == std::string::npos,
                  "a top-level member has no directory part, as stored or as liblhasa has it");
    if (!member.regularFile || !member.topLevel || strcasecmp(member.storedName.c_str(), "FILE_ID.DIZ") != 0)
      continue;
    fuzz::check(strcasecmp(member.libraryPath.c_str(), "FILE_ID.DIZ") == 0,
                "the stored name and liblhasa's agree on a description");
    chosen = i;
  }
  if (chosen == members.size()) {
    fuzz::check(status == ArchiveStatus::NOT_FOUND, "no FILE_ID.DIZ member, no description");
  } else {
    size_t index = 0;
    std::string alone;
    const DecodeStatus decoded = archive::decode_lha_member(
        *archive, [&](const LhaMember&) { return index++ == chosen; }, alone);
    fuzz::check((decoded == DecodeStatus::DECODED) == (status == ArchiveStatus::FOUND),
                "the last FILE_ID.DIZ decides, an earlier one never stands in");
    fuzz::check(alone == bytes, "the description is that member's bytes");
    fuzz::check((status == ArchiveStatus::FOUND) == library_check(data, size, chosen),
                "a description is a member within the cap that passes liblhasa's check");
  }

  const fuzz::Described described = fuzz::describe_every_way(file, batch);
  if (described.single.kind == KIND_LHA)
    fuzz::check(described.single.body == bytes,
                "single-file mode without destination gives the member as it is");
  return 0;
}

}  // namespace naro::fuzz
