// liblhasa, libbz2, liblzma and libarchive, opened when a file first needs
// one of them. The dynamic loader maps every library a program is linked with
// before main whether the run calls it or not, and libarchive brings a dozen
// more with it (libxml2 and ICU among them): a single-file run would spend
// most of its time loading them. So the program is not linked with these: it
// defines the few functions of theirs that naro calls, and each looks up the
// library's own on its first call. zlib, which most ZIP archives need, is the
// one it is linked with. Without a library a call fails as the library's own
// does when it cannot start (no stream, no reader, no decoder), and the
// member is not decoded.
#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <lha_decoder.h>
#include <lha_input_stream.h>
#include <lha_reader.h>
#include <lzma.h>

#include "platform/shared_library.h"

namespace {

// Puts functions with the libraries' own names and signatures into the program, so that code
// written against the ordinary headers links without change. A call enters its forwarder, which
// asks in() for the function of the same name in the library named by the soname and passes the
// arguments on unaltered. When the lookup yields null, the forwarder returns a value its callers
// already read as failure, end of data or absence. Forwarders share no state: handles, ownership
// and the order of calls are the library's affair, just as with direct linking.
constexpr char LHASA_LIBRARY[] = "liblhasa.so.0";
constexpr char BZIP2_LIBRARY[] = "libbz2.so.1.0";
// The number after .so is the library's ABI version. The types and signatures come from the
// headers at compile time, so a header with a different ABI needs its soname changed with it.
constexpr char LZMA_LIBRARY[] = "liblzma.so.5";
constexpr char ARCHIVE_LIBRARY[] = "libarchive.so.13";

// The library's function of that name, looked up once by its caller.
template <typename Function>
Function* in(const char* soname, const char* name) {
  // Nothing checks this cast: the type comes from the header's declaration and the address from
  // the string, so the two names in a forwarder must agree. The address must be the library's own;
  // the program's function of the same name would call itself without end. A null result stays
  // null through the cast.
  return reinterpret_cast<Function*>(naro::platform::library_function(soname, name));
}

}  // namespace

// Each forwarder keeps what it looked up in a static of its own: the lookup
// is made on its first call only.
extern "C" {

// liblhasa: LHA archives, and ARJ's methods 1 to 3, which are its -lh6- stream.
LHAInputStream* lha_input_stream_new(const LHAInputStreamType* type, void* handle) {
  // decltype takes the signature from the header, so the pointer cannot drift from the
  // declaration. The static is initialised once, even with several threads calling, and a null is
  // kept like any other result: a failed lookup is not tried again. LhaReader turns the null
  // stream into std::bad_alloc.
  static auto* real = in<decltype(lha_input_stream_new)>(LHASA_LIBRARY, "lha_input_stream_new");
  return real != nullptr ? real(type, handle) : nullptr;
}

// Without the library no stream was ever made, so there is nothing to release.
void lha_input_stream_free(LHAInputStream* stream) {
  static auto* real = in<decltype(lha_input_stream_free)>(LHASA_LIBRARY, "lha_input_stream_free");
  if (real != nullptr) real(stream);
}

// LhaReader frees the stream itself when this gives null, as its destructor does not run after a
// throw from the constructor.
LHAReader* lha_reader_new(LHAInputStream* stream) {
  static auto* real = in<decltype(lha_reader_new)>(LHASA_LIBRARY, "lha_reader_new");
  return real != nullptr ? real(stream) : nullptr;
}

void lha_reader_free(LHAReader* reader) {
  static auto* real = in<decltype(lha_reader_free)>(LHASA_LIBRARY, "lha_reader_free");
  if (real != nullptr) real(reader);
}

// There is no result to report a failure with, but LhaReader calls this only once it has a reader,
// so the library has been found by then.
void lha_reader_set_dir_policy(LHAReader* reader, LHAReaderDirPolicy policy) {
  static auto* real =
      in<decltype(lha_reader_set_dir_policy)>(LHASA_LIBRARY, "lha_reader_set_dir_policy");
  if (real != nullptr) real(reader, policy);
}

// Null is also the answer at the archive's end, so a walk stops here without a special case.
LHAFileHeader* lha_reader_next_file(LHAReader* reader) {
  static auto* real = in<decltype(lha_reader_next_file)>(LHASA_LIBRARY, "lha_reader_next_file");
  return real != nullptr ? real(reader) : nullptr;
}

// Zero ends the read loop in decode_current. If the header promises 500 bytes, the total of 0
// falls short of it and the member counts as damaged.
size_t lha_reader_read(LHAReader* reader, void* buffer, size_t length) {
  static auto* real = in<decltype(lha_reader_read)>(LHASA_LIBRARY, "lha_reader_read");
  return real != nullptr ? real(reader, buffer, length) : 0;
}

// Zero means the check failed; passes_library_check accepts only a nonzero result.
int lha_reader_check(LHAReader* reader, LHADecoderProgressCallback callback, void* data) {
  static auto* real = in<decltype(lha_reader_check)>(LHASA_LIBRARY, "lha_reader_check");
  return real != nullptr ? real(reader, callback, data) : 0;
}

// Null reads as a method the library does not know, and decode_current gives up on the member
// before reading any data.
LHADecoderType* lha_decoder_for_name(char* name) {
  static auto* real = in<decltype(lha_decoder_for_name)>(LHASA_LIBRARY, "lha_decoder_for_name");
  return real != nullptr ? real(name) : nullptr;
}

// A null decoder must not go on to lha_decoder_read; callers test for it as they would for a
// failed allocation.
LHADecoder* lha_decoder_new(LHADecoderType* type, LHADecoderCallback callback, void* data,
                            size_t length) {
  static auto* real = in<decltype(lha_decoder_new)>(LHASA_LIBRARY, "lha_decoder_new");
  return real != nullptr ? real(type, callback, data, length) : nullptr;
}

void lha_decoder_free(LHADecoder* decoder) {
  static auto* real = in<decltype(lha_decoder_free)>(LHASA_LIBRARY, "lha_decoder_free");
  if (real != nullptr) real(decoder);
}

// Zero is the end of the decoded data, so a caller learns of a failure only by comparing the total
// with the length it expected.
size_t lha_decoder_read(LHADecoder* decoder, uint8_t* buffer, size_t length) {
  static auto* real = in<decltype(lha_decoder_read)>(LHASA_LIBRARY, "lha_decoder_read");
  return real != nullptr ? real(decoder, buffer, length) : 0;
}

// libbz2: ZIP's method 12.
int BZ2_bzDecompressInit(bz_stream* stream, int verbosity, int small) {
  // Any code but BZ_OK tells the caller that the stream was not set up, so decompression should
  // not begin.
  static auto* real = in<decltype(BZ2_bzDecompressInit)>(BZIP2_LIBRARY, "BZ2_bzDecompressInit");
  return real != nullptr ? real(stream, verbosity, small) : BZ_CONFIG_ERROR;
}

// The fallback is neither BZ_OK nor BZ_STREAM_END, so a decoding loop takes it for neither
// progress nor completion.
int BZ2_bzDecompress(bz_stream* stream) {
  static auto* real = in<decltype(BZ2_bzDecompress)>(BZIP2_LIBRARY, "BZ2_bzDecompress");
  return real != nullptr ? real(stream) : BZ_PARAM_ERROR;
}

int BZ2_bzDecompressEnd(bz_stream* stream) {
  static auto* real = in<decltype(BZ2_bzDecompressEnd)>(BZIP2_LIBRARY, "BZ2_bzDecompressEnd");
  return real != nullptr ? real(stream) : BZ_PARAM_ERROR;
}

// liblzma: ZIP's method 14.
lzma_ret lzma_raw_decoder(lzma_stream* stream, const lzma_filter* filters) {
  // LZMA_PROG_ERROR is distinct from LZMA_MEM_ERROR, so a caller that treats memory shortage apart
  // does not mistake this for it.
  static auto* real = in<decltype(lzma_raw_decoder)>(LZMA_LIBRARY, "lzma_raw_decoder");
  return real != nullptr ? real(stream, filters) : LZMA_PROG_ERROR;
}

// Neither LZMA_OK nor LZMA_STREAM_END, so a loop that runs until one of them changes stops here.
lzma_ret lzma_code(lzma_stream* stream, lzma_action action) {
  static auto* real = in<decltype(lzma_code)>(LZMA_LIBRARY, "lzma_code");
  return real != nullptr ? real(stream, action) : LZMA_PROG_ERROR;
}

void lzma_end(lzma_stream* stream) {
  static auto* real = in<decltype(lzma_end)>(LZMA_LIBRARY, "lzma_end");
  if (real != nullptr) real(stream);
}

// libarchive: the reader naro's own ZIP reader hands the methods it does not
// decode, and the readers of the kinds the settings turn on.
struct archive* archive_read_new(void) {
  // Reader throws std::bad_alloc on null, before it calls support() or opens anything.
  static auto* real = in<decltype(archive_read_new)>(ARCHIVE_LIBRARY, "archive_read_new");
  return real != nullptr ? real() : nullptr;
}

// The filters undo the packing around a tar archive. support() ignores the results of these calls,
// so a failure shows only when the archive is opened or its first header is read.
int archive_read_support_filter_bzip2(struct archive* reader) {
  static auto* real = in<decltype(archive_read_support_filter_bzip2)>(ARCHIVE_LIBRARY, "archive_read_support_filter_bzip2");
  return real != nullptr ? real(reader) : ARCHIVE_FATAL;
}

int archive_read_support_filter_gzip(struct archive* reader) {
  static auto* real = in<decltype(archive_read_support_filter_gzip)>(ARCHIVE_LIBRARY, "archive_read_support_filter_gzip");
  return real != nullptr ? real(reader) : ARCHIVE_FATAL;
}

int archive_read_support_filter_xz(struct archive* reader) {
  static auto* real = in<decltype(archive_read_support_filter_xz)>(ARCHIVE_LIBRARY, "archive_read_support_filter_xz");
  return real != nullptr ? real(reader) : ARCHIVE_FATAL;
}

int archive_read_support_format_7zip(struct archive* reader) {
  static auto* real = in<decltype(archive_read_support_format_7zip)>(ARCHIVE_LIBRARY, "archive_read_support_format_7zip");
  return real != nullptr ? real(reader) : ARCHIVE_FATAL;
}

int archive_read_support_format_cab(struct archive* reader) {
  static auto* real = in<decltype(archive_read_support_format_cab)>(ARCHIVE_LIBRARY, "archive_read_support_format_cab");
  return real != nullptr ? real(reader) : ARCHIVE_FATAL;
}

// Covers the older RAR format only; support() turns on rar5 beside it, and libarchive picks
// between them by the archive's content.
int archive_read_support_format_rar(struct archive* reader) {
  static auto* real = in<decltype(archive_read_support_format_rar)>(ARCHIVE_LIBRARY, "archive_read_support_format_rar");
  return real != nullptr ? real(reader) : ARCHIVE_FATAL;
}

int archive_read_support_format_rar5(struct archive* reader) {
  static auto* real = in<decltype(archive_read_support_format_rar5)>(ARCHIVE_LIBRARY, "archive_read_support_format_rar5");
  return real != nullptr ? real(reader) : ARCHIVE_FATAL;
}

int archive_read_support_format_tar(struct archive* reader) {
  static auto* real = in<decltype(archive_read_support_format_tar)>(ARCHIVE_LIBRARY, "archive_read_support_format_tar");
  return real != nullptr ? real(reader) : ARCHIVE_FATAL;
}

// This variant finds members through the central directory at the end of the archive, so the input
// has to be seekable.
int archive_read_support_format_zip_seekable(struct archive* reader) {
  static auto* real = in<decltype(archive_read_support_format_zip_seekable)>(ARCHIVE_LIBRARY, "archive_read_support_format_zip_seekable");
  return real != nullptr ? real(reader) : ARCHIVE_FATAL;
}

// Has to come before the open call, as libarchive takes its callbacks into use there; Reader keeps
// to that order.
int archive_read_set_seek_callback(struct archive* reader, archive_seek_callback* seek) {
  static auto* real =
      in<decltype(archive_read_set_seek_callback)>(ARCHIVE_LIBRARY, "archive_read_set_seek_callback");
  return real != nullptr ? real(reader, seek) : ARCHIVE_FATAL;
}

// The result is not ARCHIVE_OK, so Reader stays unopened and the archive is reported as damaged.
// The real function takes the callbacks in this order: open, read, skip, close.
int archive_read_open2(struct archive* reader, void* data, archive_open_callback* open,
                       archive_read_callback* read, archive_skip_callback* skip,
                       archive_close_callback* close) {
  static auto* real = in<decltype(archive_read_open2)>(ARCHIVE_LIBRARY, "archive_read_open2");
  return real != nullptr ? real(reader, data, open, read, skip, close) : ARCHIVE_FATAL;
}

int archive_read_open_memory(struct archive* reader, const void* bytes, size_t size) {
  static auto* real =
      in<decltype(archive_read_open_memory)>(ARCHIVE_LIBRARY, "archive_read_open_memory");
  return real != nullptr ? real(reader, bytes, size) : ARCHIVE_FATAL;
}

// ARCHIVE_FATAL is not ARCHIVE_EOF, so Reader::ended() stays false and a walk ends as damage, not
// as an archive without the member. The entry pointer is left as the caller set it.
int archive_read_next_header(struct archive* reader, struct archive_entry** entry) {
  static auto* real =
      in<decltype(archive_read_next_header)>(ARCHIVE_LIBRARY, "archive_read_next_header");
  return real != nullptr ? real(reader, entry) : ARCHIVE_FATAL;
}

// The result is signed: a count when positive, 0 at the end of the data, and negative on failure
// as here, so it must be tested before it is used as a size.
la_ssize_t archive_read_data(struct archive* reader, void* buffer, size_t size) {
  static auto* real = in<decltype(archive_read_data)>(ARCHIVE_LIBRARY, "archive_read_data");
  return real != nullptr ? real(reader, buffer, size) : ARCHIVE_FATAL;
}

// On the fallback the three output arguments are not written, which is why Reader::decode sets
// them before each call and looks at the status first.
int archive_read_data_block(struct archive* reader, const void** block, size_t* size,
                            la_int64_t* offset) {
  static auto* real =
      in<decltype(archive_read_data_block)>(ARCHIVE_LIBRARY, "archive_read_data_block");
  return real != nullptr ? real(reader, block, size, offset) : ARCHIVE_FATAL;
}

// Zero stands for no recorded error, so this never passes for ENOMEM in Reader's tests for memory
// shortage.
int archive_errno(struct archive* reader) {
  static auto* real = in<decltype(archive_errno)>(ARCHIVE_LIBRARY, "archive_errno");
  return real != nullptr ? real(reader) : 0;
}

int archive_read_free(struct archive* reader) {
  static auto* real = in<decltype(archive_read_free)>(ARCHIVE_LIBRARY, "archive_read_free");
  return real != nullptr ? real(reader) : ARCHIVE_FATAL;
}

// describe() leaves the member's name empty on null, which libarchive can also give for an entry
// whose name it cannot convert.
const char* archive_entry_pathname(struct archive_entry* entry) {
  static auto* real =
      in<decltype(archive_entry_pathname)>(ARCHIVE_LIBRARY, "archive_entry_pathname");
  return real != nullptr ? real(entry) : nullptr;
}

// Null is the usual answer for an entry that is not a hard link, and describe() needs it here and
// from archive_entry_symlink to call a member a regular file.
const char* archive_entry_hardlink(struct archive_entry* entry) {
  static auto* real =
      in<decltype(archive_entry_hardlink)>(ARCHIVE_LIBRARY, "archive_entry_hardlink");
  return real != nullptr ? real(entry) : nullptr;
}

const char* archive_entry_symlink(struct archive_entry* entry) {
  static auto* real = in<decltype(archive_entry_symlink)>(ARCHIVE_LIBRARY, "archive_entry_symlink");
  return real != nullptr ? real(entry) : nullptr;
}

// Zero is also the type of an entry that carries no mode, and describe() counts that as a regular
// file.
__LA_MODE_T archive_entry_filetype(struct archive_entry* entry) {
  static auto* real =
      in<decltype(archive_entry_filetype)>(ARCHIVE_LIBRARY, "archive_entry_filetype");
  return real != nullptr ? real(entry) : 0;
}

// Zero does not by itself mean an empty member; archive_entry_size_is_set tells a recorded size
// from an unknown one.
la_int64_t archive_entry_size(struct archive_entry* entry) {
  static auto* real = in<decltype(archive_entry_size)>(ARCHIVE_LIBRARY, "archive_entry_size");
  return real != nullptr ? real(entry) : 0;
}

// With zero, Reader::decode skips the early size test and the reservation, leaving the cap to be
// enforced as the data are written.
int archive_entry_size_is_set(struct archive_entry* entry) {
  static auto* real =
      in<decltype(archive_entry_size_is_set)>(ARCHIVE_LIBRARY, "archive_entry_size_is_set");
  return real != nullptr ? real(entry) : 0;
}

// Reader::decode refuses a member on any nonzero result. The zero fallback does not let one
// through, since without the library archive_read_next_header yields no entry to ask about.
int archive_entry_is_encrypted(struct archive_entry* entry) {
  static auto* real =
      in<decltype(archive_entry_is_encrypted)>(ARCHIVE_LIBRARY, "archive_entry_is_encrypted");
  return real != nullptr ? real(entry) : 0;
}

}  // extern "C"
