#include "support/testing.h"

namespace tambrix::test {

std::string report(const std::string& message, const std::string& code) {
  constexpr std::size_t kCodeColumns = 5;
  std::string field = code;
  if (field.size() < kCodeColumns) field.insert(0, kCodeColumns - field.size(), ' ');
  return kReportStart + message + "\r\n  Error Code" + field +
         "\r\nPC = 0000: 0000; SS = 0000, FP = 0000, SP = 0000\r\n";
}

std::string report(const std::string& message, std::uint16_t code) { return report(message, std::to_string(code)); }

}  // namespace tambrix::test
