// zlib and bzip2, loaded when libarchive first calls them. The statically
// linked program carries libarchive but not these two (Debian wants one copy
// of each on the system), and a shared library costs a single-file run some
// fifty microseconds to load whether it is called or not, and most files
// never need either. So the program is linked
// against these forwarders instead, and each library is opened on first use.
// Built into the statically linked program only; the package depends on both
// libraries by name.
#include <bzlib.h>
#include <dlfcn.h>
#include <zlib.h>

namespace naro::platform {

namespace {

void* library(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

void* zlib_symbol(const char* name) {
  static void* handle = library("libz.so.1");
  return handle != nullptr ? dlsym(handle, name) : nullptr;
}

void* bzip2_symbol(const char* name) {
  static void* handle = library("libbz2.so.1.0");
  return handle != nullptr ? dlsym(handle, name) : nullptr;
}

// The function `name` of a library, looked up once.
template <typename Function>
Function* resolve(void* (*lookup)(const char*), const char* name) {
  return reinterpret_cast<Function*>(lookup(name));
}

}  // namespace

// Without the library a stream cannot start, and libarchive says the member
// cannot be decoded; crc32 is only called on data that did.
extern "C" {

int inflateInit2_(z_streamp stream, int windowBits, const char* version, int size) {
  static auto* real = resolve<decltype(inflateInit2_)>(zlib_symbol, "inflateInit2_");
  return real != nullptr ? real(stream, windowBits, version, size) : Z_VERSION_ERROR;
}

int inflate(z_streamp stream, int flush) {
  static auto* real = resolve<decltype(inflate)>(zlib_symbol, "inflate");
  return real != nullptr ? real(stream, flush) : Z_STREAM_ERROR;
}

int inflateReset(z_streamp stream) {
  static auto* real = resolve<decltype(inflateReset)>(zlib_symbol, "inflateReset");
  return real != nullptr ? real(stream) : Z_STREAM_ERROR;
}

// CAB's MSZIP blocks go on from the dictionary of the block before.
int inflateSetDictionary(z_streamp stream, const Bytef* dictionary, uInt length) {
  static auto* real =
      resolve<decltype(inflateSetDictionary)>(zlib_symbol, "inflateSetDictionary");
  return real != nullptr ? real(stream, dictionary, length) : Z_STREAM_ERROR;
}

int inflateEnd(z_streamp stream) {
  static auto* real = resolve<decltype(inflateEnd)>(zlib_symbol, "inflateEnd");
  return real != nullptr ? real(stream) : Z_STREAM_ERROR;
}

uLong crc32(uLong crc, const Bytef* bytes, uInt length) {
  static auto* real = resolve<decltype(crc32)>(zlib_symbol, "crc32");
  return real != nullptr ? real(crc, bytes, length) : 0;
}

int BZ2_bzDecompressInit(bz_stream* stream, int verbosity, int small) {
  static auto* real = resolve<decltype(BZ2_bzDecompressInit)>(bzip2_symbol, "BZ2_bzDecompressInit");
  return real != nullptr ? real(stream, verbosity, small) : BZ_CONFIG_ERROR;
}

int BZ2_bzDecompress(bz_stream* stream) {
  static auto* real = resolve<decltype(BZ2_bzDecompress)>(bzip2_symbol, "BZ2_bzDecompress");
  return real != nullptr ? real(stream) : BZ_PARAM_ERROR;
}

int BZ2_bzDecompressEnd(bz_stream* stream) {
  static auto* real = resolve<decltype(BZ2_bzDecompressEnd)>(bzip2_symbol, "BZ2_bzDecompressEnd");
  return real != nullptr ? real(stream) : BZ_PARAM_ERROR;
}

}  // extern "C"

}  // namespace naro::platform
