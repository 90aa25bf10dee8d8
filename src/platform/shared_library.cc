#include "platform/shared_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace naro::platform {

void* library_function(const char* soname, const char* name) {
  static std::mutex lock;
  // What each soname opened to, null included, so that a missing library is
  // looked for once.
  static std::map<std::string, void*> opened;
  std::lock_guard<std::mutex> hold(lock);
  auto found = opened.find(soname);
  if (found == opened.end())
    found = opened.emplace(soname, dlopen(soname, RTLD_NOW | RTLD_LOCAL)).first;
  return found->second != nullptr ? dlsym(found->second, name) : nullptr;
}

}  // namespace naro::platform
