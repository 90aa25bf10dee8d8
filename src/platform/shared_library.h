// Shared libraries opened when a file first needs one, not when the program
// starts: the dynamic loader maps every library a program is linked with
// before main, whether the run calls it or not, and most runs never meet a
// member that needs bzip2, LZMA or libarchive.
#ifndef NARO_PLATFORM_SHARED_LIBRARY_H_
#define NARO_PLATFORM_SHARED_LIBRARY_H_

namespace naro::platform {

// The library of that soname ("libbz2.so.1.0"), opened once per process, and
// the function `name` in it; null when either is not there.
void* library_function(const char* soname, const char* name);

}  // namespace naro::platform

#endif  // NARO_PLATFORM_SHARED_LIBRARY_H_
