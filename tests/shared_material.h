// The material beside the source tree in ../shared: real archives from other
// projects (the corpus) and the source of the uc2 archiver. A clone of the
// tree alone may lack it, and the tests that read it are then skipped; where
// NARO_REQUIRE_SHARED is set to a non-empty value, as CI sets it, a test that
// cannot find it fails instead.
#ifndef NARO_TESTS_SHARED_MATERIAL_H_
#define NARO_TESTS_SHARED_MATERIAL_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace fixtures {

inline const std::string SHARED_DIR = NARO_SOURCE_DIR "/../shared";

inline bool shared_material_required() {
  const char* required = std::getenv("NARO_REQUIRE_SHARED");
  return required != nullptr && *required != '\0';
}

}  // namespace fixtures

// Ends the test when `present` is false: skipped, or failed where the shared
// material is required. A macro, as only the test body itself can end the
// test.
#define NARO_NEED_SHARED(present, what)                                            \
  if (!(present)) {                                                                \
    if (fixtures::shared_material_required())                                      \
      FAIL() << (what) << " is missing, and NARO_REQUIRE_SHARED says it is there"; \
    else                                                                           \
      GTEST_SKIP() << (what) << " is missing: it comes from ../shared beside the " \
                   << "source tree";                                               \
  }

#endif  // NARO_TESTS_SHARED_MATERIAL_H_
