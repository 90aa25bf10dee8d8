// The library decoders of ZIP members. zlib is linked in: a ZIP of the 1990s
// and after is deflated, and zlib is small. libbz2, liblzma and libarchive
// are opened by their sonames when a member first needs one, and only the
// few functions used are looked up, so that a run that meets no such member
// never loads them (libarchive alone brings a dozen libraries with it).
#include "archive/zip_codecs.h"

#include <archive.h>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>

#include "platform/shared_library.h"

namespace formats {

namespace {

constexpr char BZIP2_LIBRARY[] = "libbz2.so.1.0";
constexpr char LZMA_LIBRARY[] = "liblzma.so.5";
constexpr char ARCHIVE_LIBRARY[] = "libarchive.so.13";


template <typename Pointer>
void resolve(Pointer& pointer, const char* soname, const char* name) {
  pointer = reinterpret_cast<Pointer>(platform::library_function(soname, name));
}

struct Bzip2 {
  decltype(&BZ2_bzDecompressInit) init;
  decltype(&BZ2_bzDecompress) decompress;
  decltype(&BZ2_bzDecompressEnd) end;
  Bzip2() {
    resolve(init, BZIP2_LIBRARY, "BZ2_bzDecompressInit");
    resolve(decompress, BZIP2_LIBRARY, "BZ2_bzDecompress");
    resolve(end, BZIP2_LIBRARY, "BZ2_bzDecompressEnd");
  }
  bool usable() const { return init != nullptr && decompress != nullptr && end != nullptr; }
};

struct Lzma {
  decltype(&lzma_raw_decoder) rawDecoder;
  decltype(&lzma_code) code;
  decltype(&lzma_end) end;
  Lzma() {
    resolve(rawDecoder, LZMA_LIBRARY, "lzma_raw_decoder");
    resolve(code, LZMA_LIBRARY, "lzma_code");
    resolve(end, LZMA_LIBRARY, "lzma_end");
  }
  bool usable() const { return rawDecoder != nullptr && code != nullptr && end != nullptr; }
};

struct Libarchive {
  decltype(&archive_read_new) readNew;
  decltype(&archive_read_support_format_zip_seekable) supportZip;
  decltype(&archive_read_open_memory) openMemory;
  decltype(&archive_read_next_header) nextHeader;
  decltype(&archive_read_data) readData;
  decltype(&archive_read_free) readFree;
  Libarchive() {
    resolve(readNew, ARCHIVE_LIBRARY, "archive_read_new");
    resolve(supportZip, ARCHIVE_LIBRARY, "archive_read_support_format_zip_seekable");
    resolve(openMemory, ARCHIVE_LIBRARY, "archive_read_open_memory");
    resolve(nextHeader, ARCHIVE_LIBRARY, "archive_read_next_header");
    resolve(readData, ARCHIVE_LIBRARY, "archive_read_data");
    resolve(readFree, ARCHIVE_LIBRARY, "archive_read_free");
  }
  bool usable() const {
    return readNew != nullptr && supportZip != nullptr && openMemory != nullptr &&
           nextHeader != nullptr && readData != nullptr && readFree != nullptr;
  }
};

uint32_t little32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint8_t* output(std::string& out) { return reinterpret_cast<uint8_t*>(out.data()); }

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
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return made(out, 0, size, false);
  stream.next_in = const_cast<Bytef*>(packed.data());
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = output(out);
  stream.avail_out = static_cast<uInt>(out.size());
  const bool ended = inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.avail_in == 0;
  const size_t length = stream.total_out;
  inflateEnd(&stream);
  return made(out, length, size, ended);
}

DecodeStatus bunzip2_member(std::span<const uint8_t> packed, uint64_t size, std::string& out) {
  static const Bzip2 library;
  if (!library.usable()) return made(out, 0, size, false);
  out.resize(static_cast<size_t>(size) + 1);
  bz_stream stream{};
  if (library.init(&stream, 0, 0) != BZ_OK) return made(out, 0, size, false);
  stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(packed.data()));
  stream.avail_in = static_cast<unsigned>(packed.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<unsigned>(out.size());
  int status = BZ_OK;
  // All the input is there: a call that makes no progress has no more to give.
  for (unsigned before = ~0u; status == BZ_OK && stream.avail_out > 0 &&
                              stream.avail_in + stream.avail_out != before;) {
    before = stream.avail_in + stream.avail_out;
    status = library.decompress(&stream);
  }
  const size_t length = out.size() - stream.avail_out;
  library.end(&stream);
  return made(out, length, size, status == BZ_STREAM_END && stream.avail_in == 0);
}

DecodeStatus unlzma_member(std::span<const uint8_t> packed, uint64_t size, std::string& out) {
  static const Lzma library;
  // The version of the encoder (2 bytes), the size of the properties that
  // follow (5), and the properties: lc, lp and pb in one byte, then the
  // dictionary's size.
  constexpr size_t HEADER = 9;
  if (!library.usable() || packed.size() < HEADER || packed[2] != 5 || packed[3] != 0)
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
  if (library.rawDecoder(&stream, filters) != LZMA_OK) return made(out, 0, size, false);
  out.resize(static_cast<size_t>(size) + 1);
  stream.next_in = packed.data() + HEADER;
  stream.avail_in = packed.size() - HEADER;
  stream.next_out = output(out);
  stream.avail_out = out.size();
  const bool ended =
      library.code(&stream, LZMA_FINISH) == LZMA_STREAM_END && stream.avail_in == 0;
  const size_t length = static_cast<size_t>(stream.total_out);
  library.end(&stream);
  return made(out, length, size, ended);
}

DecodeStatus decode_with_libarchive(std::span<const uint8_t> zip, uint64_t size,
                                    std::string& out) {
  static const Libarchive library;
  if (!library.usable()) return made(out, 0, size, false);
  archive* reader = library.readNew();
  if (reader == nullptr) return made(out, 0, size, false);
  out.resize(static_cast<size_t>(size) + 1);
  size_t length = 0;
  bool ended = false;
  archive_entry* entry = nullptr;
  if (library.supportZip(reader) == ARCHIVE_OK &&
      library.openMemory(reader, zip.data(), zip.size()) == ARCHIVE_OK &&
      library.nextHeader(reader, &entry) == ARCHIVE_OK) {
    while (length < out.size()) {
      const la_ssize_t got = library.readData(reader, out.data() + length, out.size() - length);
      if (got <= 0) {
        ended = got == 0;
        break;
      }
      length += static_cast<size_t>(got);
    }
  }
  library.readFree(reader);
  return made(out, length, size, ended);
}

uint32_t zip_crc32(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(
      crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

}  // namespace formats
