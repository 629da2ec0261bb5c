// Console input: arbitrary bytes as the answers to the dialogue's questions,
// numbers of every radix and spelling read back, arbitrary number tokens read
// as a separate evaluation says, and keys pressed in a typed line.
#include <cstdio>
#include <cstdlib>

#include "support/fuzz_properties.h"
#include "support/test_platform.h"

namespace {

void require(const std::string& broken) {
  if (broken.empty()) return;
  std::fprintf(stderr, "property broken: %s\n", broken.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  require(tambrix::fuzz::check_console_input(data, size));
  require(tambrix::fuzz::check_number_round_trips(data, size));
  require(tambrix::fuzz::check_number_tokens(data, size));
  require(tambrix::fuzz::check_keys_leave_no_trace(data, size));
  // What the run left on the in-memory platform goes now: an input that
  // ends with more allocated than freed is run again to look for leaks.
  tambrix::test::reset_platform();
  return 0;
}
