// Console input: arbitrary bytes as the answers to the dialogue's questions,
// and numbers of every radix and spelling read back.
#include <cstdio>
#include <cstdlib>

#include "support/fuzz_properties.h"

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
  return 0;
}
