// Not written yet: every stream is taken as one this cannot read.
#include "archive/zip_methods.h"

namespace naro::archive {

DecodeStatus explode(std::span<const uint8_t>, uint64_t, uint16_t, size_t, std::string& out) {
  out.clear();
  return DecodeStatus::DAMAGED;
}

}  // namespace naro::archive
