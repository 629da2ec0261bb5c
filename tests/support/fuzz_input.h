// What the fuzz properties read their input with and describe what they
// find by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/testing.h"

namespace tambrix::fuzz {

// Hands out the input's bytes in turn, and zeros once they run out.
struct ByteSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t next() { return at < size ? data[at++] : 0; }
  std::string rest() const { return std::string(reinterpret_cast<const char*>(data) + at, size - at); }
};

inline bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The end of `output` for the messages: the last report, or its last bytes.
inline std::string tail_of(const std::string& output) {
  std::size_t start = output.rfind(test::kReportStart);
  if (start == std::string::npos) start = output.size() > 80 ? output.size() - 80 : 0;
  return output.substr(start);
}

// `bytes` for a message: printable ASCII as it is, every other byte as \xHH.
inline std::string visible(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (char c : bytes) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text += c;
    } else {
      text += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return text;
}

}  // namespace tambrix::fuzz
