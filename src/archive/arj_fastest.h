// The decoder of ARJ's fastest method (method 4): an LZ77 stream without
// Huffman tables, in which every length and distance is a number with a
// unary prefix. Methods 1 to 3 share LHA's -lh6- stream and go to liblhasa;
// this one has no decoder in any library.
#ifndef NARO_ARCHIVE_ARJ_FASTEST_H_
#define NARO_ARCHIVE_ARJ_FASTEST_H_

#include <cstddef>
#include <string>

namespace naro::archive {

// Hands the decoder up to `size` more packed bytes; 0 at their end.
using PackedReader = size_t (*)(void* buffer, size_t size, void* data);

// Decodes `originalSize` bytes from the packed stream into `out`. Past the
// end of the packed bytes the stream reads as zero bits, as ARJ's own
// extractor reads it. False when a match would run past `originalSize`: a
// stream no packer writes.
bool decode_arj_fastest(PackedReader read, void* data, size_t originalSize, std::string& out);

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_ARJ_FASTEST_H_
