// The fuzz targets' properties in the ordinary suite: every committed seed and
// every past finding of fuzz/corpus/<target>/ goes through the same checks
// as under the fuzzer, and numbers of every radix are read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fuzz_properties.h"

namespace tambrix {
namespace {

namespace fs = std::filesystem;

// The fuzz targets whose inputs are kept in fuzz/corpus/<name>/.
enum class Target { console, dialogue, csv_import, converter };
#ifdef TAMBRIX_CSV
constexpr Target kTargets[] = {Target::console, Target::dialogue, Target::csv_import, Target::converter};
#else
// The converter, and so its properties, is not built.
constexpr Target kTargets[] = {Target::console, Target::dialogue};
#endif

std::string name_of(Target target) {
  switch (target) {
    case Target::console: return "console_fuzzer";
    case Target::dialogue: return "dialogue_fuzzer";
    case Target::csv_import: return "csv_import_fuzzer";
    case Target::converter: return "converter_fuzzer";
  }
  return "";
}

// The inputs kept for fuzz target `target`, in name order. The folder comes
// from the build, since __FILE__ is relative when the compiler maps the source
// path away (as Debian's reproducible builds do).
std::vector<fs::path> corpus_of(Target target) {
  fs::path folder = fs::path(TAMBRIX_FUZZ_CORPUS) / name_of(target);
  std::vector<fs::path> files;
  for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
    if (item.is_regular_file()) files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One kept input of one target.
struct Replay {
  Target target;
  fs::path file;
};

std::vector<Replay> every_kept_input() {
  std::vector<Replay> replays;
  for (Target target : kTargets) {
    for (const fs::path& file : corpus_of(target)) replays.push_back({target, file});
  }
  return replays;
}

std::string replay_name(const testing::TestParamInfo<Replay>& info) {
  std::string name = name_of(info.param.target) + "_" + info.param.file.filename().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// A replay table drops a target whose corpus went missing without a word.
TEST(FuzzCorpusTest, EveryTargetKeepsInputs) {
  for (Target target : kTargets) EXPECT_FALSE(corpus_of(target).empty()) << name_of(target);
}

class FuzzReplayTest : public testing::TestWithParam<Replay> {};

// Each kept input goes through the checks its target makes under the fuzzer.
TEST_P(FuzzReplayTest, KeepsEveryPropertyOfItsTarget) {
  const std::vector<std::uint8_t> bytes = bytes_of(GetParam().file);
  switch (GetParam().target) {
    case Target::console:
      EXPECT_EQ(fuzz::check_console_input(bytes.data(), bytes.size()), "");
      EXPECT_EQ(fuzz::check_number_round_trips(bytes.data(), bytes.size()), "");
      EXPECT_EQ(fuzz::check_number_tokens(bytes.data(), bytes.size()), "");
      EXPECT_EQ(fuzz::check_keys_leave_no_trace(bytes.data(), bytes.size()), "");
      break;
    case Target::dialogue: EXPECT_EQ(fuzz::check_whole_dialogue(bytes.data(), bytes.size()), ""); break;
    case Target::csv_import:
#ifdef TAMBRIX_CSV
      EXPECT_EQ(fuzz::check_csv_import(bytes.data(), bytes.size()), "");
#endif
      break;
    case Target::converter:
#ifdef TAMBRIX_CSV
      EXPECT_EQ(fuzz::check_converter(bytes.data(), bytes.size()), "");
#endif
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, FuzzReplayTest, testing::ValuesIn(every_kept_input()), replay_name);

// Each radix at the values where its digits turn over, in each spelling,
// the longest of them exactly 30 characters.
TEST(NumberRoundTripTest, EveryRadixReadsBackItsValuesInEverySpelling) {
  for (unsigned radix = 2; radix <= 36; ++radix) {
    unsigned square = std::min(radix * radix - 1, 65535u);
    for (unsigned value : {0u, 1u, radix - 1, radix, square, 4095u, 65534u, 65535u}) {
      fuzz::NumberSpelling plain{};
      plain.value = static_cast<std::uint16_t>(value);
      plain.radix = radix;

      fuzz::NumberSpelling longest = plain;
      longest.plus_sign = true;
      longest.radix_zeros = 2;
      longest.digit_zeros = 30;
      longest.uppercase_mask = 0xFF;
      longest.before = 2;
      longest.after = 1;

      fuzz::NumberSpelling mixed_case = plain;
      mixed_case.uppercase_mask = 0x55;
      mixed_case.radix_left_out = true;
      mixed_case.after = 2;

      fuzz::NumberSpelling decimal = plain;
      decimal.plain_decimal = true;
      decimal.digit_zeros = 30;
      decimal.before = 3;
      decimal.after = 3;

      for (const fuzz::NumberSpelling& spelling : {plain, longest, mixed_case, decimal}) {
        EXPECT_EQ(fuzz::check_number_reads_back(spelling), "");
      }
      EXPECT_EQ(fuzz::number_token(longest).size(), 30u) << fuzz::number_token(longest);
      EXPECT_EQ(fuzz::number_token(decimal).size(), 30u) << fuzz::number_token(decimal);
    }
  }
}

}  // namespace
}  // namespace tambrix
