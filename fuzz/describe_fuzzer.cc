// describe_file on a file of any kind, as the runs use it: in batch mode (as
// a helper and at the file's turn), in single-file mode with and without a
// destination. The input is the file. The properties are those of
// describe_every_way; archivers that are programs (UC2, unar)
// are not on PATH, so their archives report that they cannot be called.
#include "fuzz_support.h"

namespace naro::fuzz {

using describe::FileKind;
using describe::KIND_ARJ;
using describe::KIND_UC2;
using describe::ListingStyle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputScope scope;
  static fuzz::MemoryFile file;
  static const ListingStyle batch = fuzz::batch_style("-= Fuzz tag =-");
  file.fill(data, size);
  const fuzz::Described described = fuzz::describe_every_way(file, batch);
  const FileKind kind = described.single.kind;
  if (kind == KIND_ARJ)
    fuzz::check(described.single.messages.empty(), "ARJ is read in-process");
  if (kind == KIND_UC2)
    fuzz::check(described.single.messages == "Error: Unable to call UC2.\n", "uc is not called");
  return 0;
}

}  // namespace naro::fuzz
