// How descriptions are laid out: in batch mode every line is indented by one
// space and a description is followed by the tag line; in single-file mode the
// body is the description alone. Built once by the run, before any file is
// described (by the run itself or by a helper), and read-only from then on.
#ifndef NARO_EXTRACT_LISTING_STYLE_H_
#define NARO_EXTRACT_LISTING_STYLE_H_

#include <cstdint>
#include <string>

constexpr int TAG_MAX = 45;

struct ListingStyle {
  bool batchMode = false;
  // The tag as the C string it was: up to the first zero byte read from the
  // tag file.
  std::string tagLine;
  // Characters read from the tag file; 0 means no tag line.
  uint8_t tagLength = 0;
};

#endif  // NARO_EXTRACT_LISTING_STYLE_H_
