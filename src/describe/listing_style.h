// How descriptions are delivered and laid out, built once by the run before
// any file is described (by the run itself or by a helper) and read-only from
// then on. Into the listing every line is indented by one space and a
// description is followed by the tag line; here or to a destination the body
// is the description alone, and the delivery decides what an archive leaves.
// The settings ride along: which kinds a file may be is part of how it is
// described.
#ifndef NARO_DESCRIBE_LISTING_STYLE_H_
#define NARO_DESCRIBE_LISTING_STYLE_H_

#include <cstdint>
#include <string>

#include "describe/settings.h"

namespace naro::describe {

constexpr int TAG_MAX = 45;

enum class Delivery : uint8_t {
  HERE,            // single-file mode: FILE_ID.DIZ in the current directory
  TO_DESTINATION,  // single-file mode: FILE_ID.DIZ in the destination directory
  INTO_LISTING,    // batch mode: an entry of DIR.TXT
};

struct ListingStyle {
  Delivery delivery = Delivery::HERE;
  // The tag as a C string: up to the first zero byte read from the tag file.
  std::string tagLine;
  // The tag file held a character (a zero byte counts, though it ends the
  // string): entries with a description end in the tag line.
  bool hasTagLine = false;
  // The kinds the settings file turned on.
  Settings settings;

  bool batch_mode() const { return delivery == Delivery::INTO_LISTING; }
  bool to_destination() const { return delivery == Delivery::TO_DESTINATION; }
};

}  // namespace naro::describe

#endif  // NARO_DESCRIBE_LISTING_STYLE_H_
