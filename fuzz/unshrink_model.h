// Shrink as plainly as it can be written, for the unshrink target to hold
// the decoder against: a table of codes and bytes, a string found by walking
// it, the leaves found by looking at every entry. It also says why a stream
// is damaged, which tells where unzip reads on past what a packer writes.
#ifndef NARO_FUZZ_UNSHRINK_MODEL_H_
#define NARO_FUZZ_UNSHRINK_MODEL_H_

#include <cstddef>
#include <string>

namespace naro::fuzz {

namespace fuzz {

enum class Fault {
  NONE,
  ENDED,           // the data ends first
  TOO_LONG,        // a string runs past the size
  FIRST_NOT_BYTE,  // the first code is no byte
  COMMAND,         // an escape with a command other than 1 or 2
  WIDTH,           // codes wider than 13 bits
  FREE_CODE,       // a free code other than the next one
  THROUGH_FREE,    // a string that leads through a free code, or round
  FULL,            // a code when the table is full
};

struct Model {
  Fault fault = Fault::NONE;
  std::string bytes;  // the member, with no fault
};

Model model_unshrink(const std::string& packed, size_t size);

// unzip reads such a stream on, each in a way of its own: it takes a first
// code's low 8 bits, skips an unknown command, takes a free code for the next
// one, and spells a string through a free code somehow.
bool unzip_reads_on(Fault fault);

}  // namespace fuzz

}  // namespace naro::fuzz

#endif  // NARO_FUZZ_UNSHRINK_MODEL_H_
