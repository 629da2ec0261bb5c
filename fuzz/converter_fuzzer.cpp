// The converter's whole command on an in-memory folder made from the input.
#include <cstdio>
#include <cstdlib>

#include "support/fuzz_properties.h"
#include "support/test_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string broken = tambrix::fuzz::check_converter(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "property broken: %s\n", broken.c_str());
    std::abort();
  }
  // What the run left on the in-memory platform goes now: an input that
  // ends with more allocated than freed is run again to look for leaks.
  tambrix::test::reset_platform();
  return 0;
}
