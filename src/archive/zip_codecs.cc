// The library decoders of ZIP members. zlib is linked in: a ZIP of the 1990s
// and after is deflated, and zlib is small. libbz2, liblzma and libarchive
// are opened when a member first needs one (lazy_libraries.cc), so that a
// run that meets no such member never loads them.
#include "archive/zip_codecs.h"

#include <archive.h>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace naro::archive {

namespace {

uint32_t little32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint8_t* output(std::string& out) { return reinterpret_cast<uint8_t*>(out.data()); }

// A library's answer that it could not have the memory it asked for.
void end_if_out_of_memory(bool outOfMemory) {
  if (outOfMemory) throw std::bad_alloc();
}

// `made` bytes were made into `out`, which was given one byte of room more
// than the member holds, so that a stream that makes too much shows. `ended`:
// the stream ended, and where the packed data end (bytes after its end mean
// the sizes are not those of this stream).
DecodeStatus made(std::string& out, size_t made, uint64_t size, bool ended) {
  out.resize(made);
  if (!ended || made != size) {
    out.clear();
    return DecodeStatus::DAMAGED;
  }
  return DecodeStatus::DECODED;
}

}  // namespace

DecodeStatus inflate_member(std::span<const uint8_t> packed, uint64_t size, std::string& out) {
  out.resize(static_cast<size_t>(size) + 1);
  z_stream stream{};
  const int started = inflateInit2(&stream, -MAX_WBITS);
  end_if_out_of_memory(started == Z_MEM_ERROR);
  if (started != Z_OK) return made(out, 0, size, false);
  stream.next_in = const_cast<Bytef*>(packed.data());
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = output(out);
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  const bool ended = status == Z_STREAM_END && stream.avail_in == 0;
  const size_t length = stream.total_out;
  inflateEnd(&stream);
  end_if_out_of_memory(status == Z_MEM_ERROR);
  return made(out, length, size, ended);
}

DecodeStatus bunzip2_member(std::span<const uint8_t> packed, uint64_t size, std::string& out) {
  out.resize(static_cast<size_t>(size) + 1);
  bz_stream stream{};
  const int started = BZ2_bzDecompressInit(&stream, 0, 0);
  end_if_out_of_memory(started == BZ_MEM_ERROR);
  if (started != BZ_OK) return made(out, 0, size, false);
  stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(packed.data()));
  stream.avail_in = static_cast<unsigned>(packed.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<unsigned>(out.size());
  int status = BZ_OK;
  // All the input is there: a call that makes no progress has no more to give.
  for (unsigned before = ~0u; status == BZ_OK && stream.avail_out > 0 &&
                              stream.avail_in + stream.avail_out != before;) {
    before = stream.avail_in + stream.avail_out;
    status = BZ2_bzDecompress(&stream);
  }
  const size_t length = out.size() - stream.avail_out;
  BZ2_bzDecompressEnd(&stream);
  end_if_out_of_memory(status == BZ_MEM_ERROR);
  return made(out, length, size, status == BZ_STREAM_END && stream.avail_in == 0);
}

DecodeStatus unlzma_member(std::span<const uint8_t> packed, uint64_t size, std::string& out) {
  // The version of the encoder (2 bytes), the size of the properties that
  // follow (5), and the properties: lc, lp and pb in one byte, then the
  // dictionary's size.
  constexpr size_t HEADER = 9;
  if (packed.size() < HEADER || packed[2] != 5 || packed[3] != 0)
    return made(out, 0, size, false);
  unsigned properties = packed[4];
  if (properties >= 9 * 5 * 5) return made(out, 0, size, false);
  lzma_options_lzma options{};
  options.lc = properties % 9;
  properties /= 9;
  options.lp = properties % 5;
  options.pb = properties / 5;
  // Nothing reaches further back than the member's start: a dictionary
  // larger than the member is never needed, and is not allocated.
  options.dict_size = std::clamp<uint32_t>(little32(packed.data() + 5), LZMA_DICT_SIZE_MIN,
                                           std::max<uint32_t>(static_cast<uint32_t>(size),
                                                              LZMA_DICT_SIZE_MIN));
  // The size is known, so an end marker after it may be there or not,
  // whatever the flag says.
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = static_cast<uint32_t>(size);
  options.ext_size_high = 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret started = lzma_raw_decoder(&stream, filters);
  end_if_out_of_memory(started == LZMA_MEM_ERROR);
  if (started != LZMA_OK) return made(out, 0, size, false);
  out.resize(static_cast<size_t>(size) + 1);
  stream.next_in = packed.data() + HEADER;
  stream.avail_in = packed.size() - HEADER;
  stream.next_out = output(out);
  stream.avail_out = out.size();
  const lzma_ret status = lzma_code(&stream, LZMA_FINISH);
  const bool ended = status == LZMA_STREAM_END && stream.avail_in == 0;
  const size_t length = static_cast<size_t>(stream.total_out);
  lzma_end(&stream);
  end_if_out_of_memory(status == LZMA_MEM_ERROR);
  return made(out, length, size, ended);
}

DecodeStatus decode_with_libarchive(std::span<const uint8_t> zip, uint64_t size,
                                    std::string& out) {
  ::archive* reader = archive_read_new();
  end_if_out_of_memory(reader == nullptr);
  out.resize(static_cast<size_t>(size) + 1);
  size_t length = 0;
  bool ended = false;
  archive_entry* entry = nullptr;
  errno = 0;
  if (archive_read_support_format_zip_seekable(reader) == ARCHIVE_OK &&
      archive_read_open_memory(reader, zip.data(), zip.size()) == ARCHIVE_OK &&
      archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    while (length < out.size()) {
      const la_ssize_t got = archive_read_data(reader, out.data() + length, out.size() - length);
      if (got <= 0) {
        ended = got == 0;
        break;
      }
      length += static_cast<size_t>(got);
    }
  }
  // libarchive, or a codec it calls, that could not have its memory.
  const bool outOfMemory = !ended && (archive_errno(reader) == ENOMEM || errno == ENOMEM);
  archive_read_free(reader);
  end_if_out_of_memory(outOfMemory);
  return made(out, length, size, ended);
}

uint32_t zip_crc32(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(
      crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

}  // namespace naro::archive
