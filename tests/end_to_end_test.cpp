// The real binary, run in a scratch folder with its input on a pipe: what the
// user sees, every byte of the directory file afterwards and how the process
// ended, row by row.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sample_directory.h"
#include "support/end_to_end.h"
#include "support/testing.h"

namespace tambrix {
namespace {

using test::ChildOptions;
using test::ChildResult;
using test::ScratchFolder;
using test::Bytes;

using test::kClearHome;
using test::kCommandPrompt;
using test::kDataFormat;
using test::kDeviceFull;
using test::kEntryPrompt;
using test::kHeadings;
using test::kOperation;
using test::report;
using test::tool_on_path;
// Here the whole output of a run without the file.
const std::string& kNotFound = test::kNotFoundScreen;

// The first screen of the sample as it must look: the sample's own entries
// in their columns, empty entries as blanks.
const std::vector<std::string> kFirstScreenLines = {
    "  1Riverbend Mail Exchange       555-0101  2400    N        8        1",
    "  2Copper Kettle BBS       (312) 555-0199  1200    N        8        1",
    "  3Night Owl Terminal            555-0142  9600    N        8        1",
    "  4Marta Quellen             617 555-0108   300    E        7        1",
    "  5Lakeshore Data Line     1-206-555-0113  2400    N        8        1",
    "  6                                                                   ",
    "  7Tri-County Sysop Network(919) 555-0127  1200    E        7        1",
    "  8The Dusty Modem               555-0150   300    N        8        2",
    "  9Greenhollow Library         9,555-0164  2400    O        7        1",
    " 10Orrin's Workbench             555-0171  1200    N        8        1",
    " 11Pine Ridge Users Group  (503) 555-0118  9600    N        8        1",
    " 12Max                           555-0133  2400    N        8        1",
    " 13                                                                   ",
    " 14Harbor Lights Board       415 555-0186  2400    E        7        1",
    " 15Quillfeather Archive          555-0102  1200    N        8        1",
    " 16Bramble & Thorn         (802) 555-0145   300    O        7        2",
    " 17Westfield Ham Radio           555-0159  1200    N        8        1",
    " 18Juniper Street Office   1-312-555-0120  9600    N        8        1",
    " 19Cobalt Frontier               555-0177  2400    N        8        1",
    " 20Tessaly Vorn                  555-0114  1200    E        7        1",
    " 21Foxglove Software Depot (206) 555-0192  2400    N        8        1",
    " 22                                                                   ",
};
const std::string kEntry1Line = kFirstScreenLines[0] + "\r\n";
const std::string kEntry23Line = " 23" + std::string(67, ' ') + "\r\n";
const std::string kEntry44Line = " 44North Fork Clinic       (206) 555-0130  9600    N        8        2\r\n";
const std::string kEntry45Line = " 45" + std::string(67, ' ') + "\r\n";
const std::string kEntry56Line = " 56Last Stop Caboose BBS         555-0198  9600    N        8        1\r\n";

// What the directory folder holds before a run.
enum class Fixture {
  sample,          // the 60-record sample as tambrix.dir
  capital_sample,  // the same, but named TAMBRIX.DIR
  short_sample,    // the sample cut to 7,168 bytes: entries 53 to 56 lie past its end
  read_only,       // the sample owned by root with mode 0644, for a child that is not root
  no_file,
  directory,       // an empty directory named tambrix.dir
};

std::string file_name_of(Fixture fixture) {
  switch (fixture) {
    case Fixture::capital_sample: return "TAMBRIX.DIR";
    case Fixture::no_file: return "";
    default: return "tambrix.dir";
  }
}

Bytes image_of(Fixture fixture) {
  switch (fixture) {
    case Fixture::short_sample: return sample_directory_image(7168);
    case Fixture::no_file:
    case Fixture::directory: return {};
    default: return sample_directory_image();
  }
}

// Bytes expected at one place of the file after the run.
struct Patch {
  std::size_t offset;
  std::string bytes;
};

std::size_t entry_offset(unsigned entry) { return (entry + 3) * kRecordSize; }

// A name as the editor stores it, its blanks written out by the caller.
Patch name_of(unsigned entry, const std::string& stored) {
  if (stored.size() != kNameWidth) throw std::logic_error("a stored name is 24 bytes: " + stored);
  return Patch{entry_offset(entry) + kNameOffset, stored};
}

Bytes with_changes(Bytes image, const std::vector<Patch>& changes) {
  for (const Patch& patch : changes) {
    std::copy(patch.bytes.begin(), patch.bytes.end(), image.begin() + static_cast<long>(patch.offset));
  }
  return image;
}

// Reports the first difference and how many bytes differ, not two dumps.
testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t differing = 0, first = SIZE_MAX;
  for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    if (actual[i] != expected[i]) {
      ++differing;
      if (first == SIZE_MAX) first = i;
    }
  }
  auto failure = testing::AssertionFailure();
  failure << "the file is " << actual.size() << " bytes, expected " << expected.size() << "; "
          << differing << " bytes differ";
  if (first != SIZE_MAX) {
    failure << ", the first at " << first << " (record " << first / kRecordSize + 1 << ", byte "
            << first % kRecordSize << "): " << int{actual[first]} << " instead of " << int{expected[first]};
  }
  return failure;
}

// Whether `pieces` stand in `output` in this order.
testing::AssertionResult shows_in_order(const std::string& output, const std::vector<std::string>& pieces) {
  std::size_t at = 0;
  for (const std::string& piece : pieces) {
    std::size_t found = output.find(piece, at);
    if (found == std::string::npos) {
      return testing::AssertionFailure() << "not shown (after byte " << at << "): "
                                         << testing::PrintToString(piece);
    }
    at = found + piece.size();
  }
  return testing::AssertionSuccess();
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One run: the folder, the keys typed, and what must come of them.
struct Row {
  std::string name;
  Fixture fixture;
  std::string keys;
  std::string output_end;          // the last bytes written; all of them if it starts with a clear
  std::vector<std::string> shows;  // pieces the output shows, in this order
  std::vector<Patch> changes;      // the file afterwards: the fixture with these bytes, all others kept
  int signal = 0;                  // the signal that must end the process; 0: exit status 0
  ChildOptions options = {};
};

// The uid nobody has on Debian; any id without rights on root's files will do.
constexpr uid_t kUnprivilegedUser = 65534;

void play(const Row& row) {
  SCOPED_TRACE(row.name);
  if (row.fixture == Fixture::read_only && geteuid() != 0) {
    // Only root can start a child under another user id.
    if (std::getenv("CI") != nullptr) ADD_FAILURE() << "the tests must run as root in CI";
    std::cout << "[  SKIPPED ] row \"" << row.name << "\": needs root\n";
    return;
  }
  ScratchFolder folder;
  const std::string name = file_name_of(row.fixture);
  const Bytes image = image_of(row.fixture);
  if (row.fixture == Fixture::directory) {
    ASSERT_EQ(mkdir(folder.file(name).c_str(), 0755), 0);
  } else if (!name.empty()) {
    folder.write(name, image);
  }
  if (row.fixture == Fixture::read_only) {
    ASSERT_EQ(chown(folder.file(name).c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(folder.file(name).c_str(), 0644), 0);
  }

  const ChildResult result = test::run_tambrix_dir(folder, row.keys, row.options);

  EXPECT_FALSE(result.timed_out) << "the run did not end";
  if (row.signal != 0) {
    EXPECT_EQ(result.signal, row.signal) << "exit status " << result.exit_status;
  } else {
    EXPECT_EQ(result.signal, 0) << "killed by signal " << result.signal;
    EXPECT_EQ(result.exit_status, 0);
  }
  if (row.output_end.rfind(kClearHome, 0) == 0) {
    EXPECT_EQ(result.output, row.output_end);
  } else {
    EXPECT_TRUE(ends_with(result.output, row.output_end))
        << "the output ends with " << testing::PrintToString(result.output.substr(
                                          result.output.size() - std::min<std::size_t>(result.output.size(), 300)));
  }
  EXPECT_TRUE(shows_in_order(result.output, row.shows));

  // Nothing is created, nothing renamed.
  EXPECT_EQ(folder.names(), name.empty() ? std::vector<std::string>{} : std::vector<std::string>{name});
  if (row.fixture == Fixture::directory) {
    struct stat info;
    ASSERT_EQ(stat(folder.file(name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(rmdir(folder.file(name).c_str()), 0) << "the directory is no longer empty";
  } else if (!name.empty()) {
    EXPECT_TRUE(same_bytes(folder.read(name), with_changes(image, row.changes)));
  }
}

TEST(EndToEndScreenTest, TheFirstScreenOfTheSampleByteForByte) {
  std::string screen = kClearHome + kHeadings;
  for (const std::string& line : kFirstScreenLines) {
    ASSERT_EQ(line.size(), 70u) << line;
    screen += line + "\r\n";
  }
  ASSERT_EQ(kFirstScreenLines.size(), 22u);
  // The screen, its prompt, the line end of the answer, the blank screen the run leaves.
  play(Row{"e at the first screen", Fixture::sample, "e\n", screen + kCommandPrompt + "\n" + kClearHome, {}, {}});
}

TEST(EndToEndListingTest, PagesEditsAndFindsTheFile) {
  const std::string editor_of_entry_3 =
      kCommandPrompt + "\n" + kEntryPrompt + "\n" +
      "Current name is - Night Owl Terminal      \r\nEnter new name : \n"
      "Current number is -       555-0142\r\nEnter new number : \n"
      "Current baud rate is - 9600\r\nEnter new baud rate : \n"
      "Current parity is - N\r\nEnter new parity : \n"
      "Current number of data bits is - 8\r\nEnter new data bits : \n"
      "Current number of stop bits is - 1\r\nEnter new stop bits : \n" +
      kClearHome + kHeadings + kEntry1Line;
  const std::size_t entry_3 = entry_offset(3);
  const std::vector<Row> rows = {
      {"N and n page through the three screens and wrap to the first", Fixture::sample, "n\nN\nn\ne\n",
       kCommandPrompt + "\n" + kClearHome,
       {kClearHome + kHeadings + kEntry1Line,  // entries 1 to 22
        kClearHome + kHeadings + kEntry23Line, kEntry44Line + kCommandPrompt + "\n",
        kClearHome + kHeadings + kEntry45Line, kEntry56Line + kCommandPrompt + "\n",  // the prompt right below 56
        kClearHome + kHeadings + kEntry1Line},
       {}},
      {"an edit shows on the redrawn screen and changes its six fields only", Fixture::sample,
       "c\n3\nNew Name\n555-7777\n19200\ne\n7\n2\ne\n", kCommandPrompt + "\n" + kClearHome,
       {editor_of_entry_3,
        "  3New Name                      555-7777  1920    E        7        2\r\n" + kFirstScreenLines[3]},
       {{entry_3 + kNameOffset, "New Name                "},
        {entry_3 + kPhoneNumberOffset, "      555-7777"},
        {entry_3 + kBaudRateOffset, "1920"},
        {entry_3 + kParityOffset, "E"},
        {entry_3 + kDataBitsOffset, "7"},
        {entry_3 + kStopBitsOffset, "2"}}},
      {"without the file the message stands alone and nothing is created", Fixture::no_file, "e\n", kNotFound,
       {}, {}},
      {"TAMBRIX.DIR in capitals is used when tambrix.dir is missing", Fixture::capital_sample,
       "c\n1\nFound In Capitals\n\n\n\n\n\ne\n", kCommandPrompt + "\n" + kClearHome,
       {"  1Found In Capitals             555-0101"}, {name_of(1, "Found In Capitals       ")}},
  };
  for (const Row& row : rows) play(row);
}

TEST(EndToEndSurvivalTest, ChangesReachTheFileHoweverTheRunEnds) {
  ChildOptions output_closed;
  output_closed.close_output_early = true;
  const std::vector<Row> rows = {
      {"two entries changed, then abc at the entry-number prompt", Fixture::sample,
       "c\n2\nSecond Entry\n\n\n\n\n\nc\n21\nTwenty-first Entry\n\n\n\n\n\nc\nabc\n",
       kCommandPrompt + "\n" + kEntryPrompt + "\n" + report(kDataFormat, "1118"),
       {"  2Second Entry", " 21Twenty-first Entry"},
       {name_of(2, "Second Entry            "), name_of(21, "Twenty-first Entry      ")}},
      {"output closed at once, as by | head -n 3, while edits come in", Fixture::sample,
       "c\n2\nSaved Unseen\n\n\n\n\n\nc\n56\nAlso Saved Unseen\n\n\n\n\n\ne\n", "", {},
       {name_of(2, "Saved Unseen            "), name_of(56, "Also Saved Unseen       ")}, 0, output_closed},
  };
  for (const Row& row : rows) play(row);
}

// --- What the program asks of the operating system, counted by strace.

struct Call {
  std::string name;
  std::string first;                 // the first argument as traced
  std::vector<long long> last;       // the last two arguments as numbers where they are numbers
  long long result = 0;
  std::string line;
  bool on_directory = false;         // made on the directory file, from its open to its close
};

std::vector<Call> parse_trace(const std::string& path) {
  std::vector<Call> calls;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t start = line.find_first_not_of("0123456789 ");  // strace -f puts the pid first
    std::size_t open = line.find('(', start);
    std::size_t equals = line.rfind(" = ");
    std::size_t close = equals == std::string::npos ? equals : line.rfind(')', equals);
    if (start == std::string::npos || open == std::string::npos) continue;
    if (close == std::string::npos || close < open) continue;  // "+++ exited" and the like
    Call call;
    call.line = line;
    call.name = line.substr(start, open - start);
    std::string args = line.substr(open + 1, close - open - 1);
    call.first = args.substr(0, args.find(", "));
    std::size_t end = args.size();
    for (int i = 0; i < 2; ++i) {
      std::size_t comma = args.rfind(", ", end == 0 ? 0 : end - 1);
      if (comma == std::string::npos) break;
      call.last.insert(call.last.begin(), std::strtoll(args.c_str() + comma + 2, nullptr, 10));
      end = comma;
    }
    call.result = std::strtoll(line.c_str() + equals + 3, nullptr, 10);
    calls.push_back(call);
  }
  return calls;
}

// Whether the call's first argument is file descriptor `fd`.
bool is_on(const Call& call, long long fd) {
  return !call.first.empty() && call.first.find_first_not_of("0123456789") == std::string::npos &&
         std::stoll(call.first) == fd;
}

// The I/O of one run under strace.
struct Traced {
  bool usable = false;
  std::string why;
  bool opened = false;  // tambrix.dir was opened
  ChildResult result;
  std::vector<Call> calls;
};

Traced trace_run(const std::string& keys) {
  Traced traced;
  ScratchFolder folder, trace_folder;
  folder.write("tambrix.dir", sample_directory_image());
  const std::string trace = trace_folder.file("trace");
  ChildOptions options;
  options.wrapper = {"strace", "-f", "-e", "trace=openat,pread64,pwrite64,read,write,fdatasync,close", "-o", trace};
  traced.result = test::run_tambrix_dir(folder, keys, options);
  traced.calls = parse_trace(trace);
  // The dynamic loader opens and closes files on the same descriptor before.
  long long directory_fd = -1;
  for (Call& call : traced.calls) {
    if (call.name == "openat" && call.line.find("\"tambrix.dir\"") != std::string::npos) {
      directory_fd = call.result;
      traced.opened = true;
      continue;
    }
    call.on_directory = directory_fd >= 0 && is_on(call, directory_fd);
    if (call.on_directory && call.name == "close") directory_fd = -1;
  }
  // A system that forbids tracing leaves the trace empty.
  traced.usable = !traced.calls.empty();
  if (!traced.usable) traced.why = "strace traced nothing (is ptrace allowed here?)";
  return traced;
}

TEST(EndToEndCostTest, AFullListingReadsEachBlockOnceAndWritesNothing) {
  SKIP_OR_FAIL_UNLESS(tool_on_path("strace"), "strace is not installed");
  Traced traced = trace_run("n\nn\ne\n");
  SKIP_OR_FAIL_UNLESS(traced.usable, traced.why);
  ASSERT_TRUE(traced.opened);
  EXPECT_EQ(traced.result.exit_status, 0);
  // The block offsets each screen reads, split by the screen's one write to fd 1.
  std::vector<std::vector<long long>> per_screen(1);
  int pwrites = 0, syncs = 0, output_writes = 0, closes = 0;
  for (const Call& call : traced.calls) {
    if (call.name == "write" && is_on(call, 1)) {
      ++output_writes;
      per_screen.emplace_back();
    }
    if (!call.on_directory) continue;
    if (call.name == "pread64") {
      ASSERT_EQ(call.last.size(), 2u) << call.line;
      EXPECT_EQ(call.last[0], 512) << call.line;
      per_screen.back().push_back(call.last[1]);
    }
    pwrites += call.name == "pwrite64";
    syncs += call.name == "fdatasync";
    closes += call.name == "close";
  }
  using Offsets = std::vector<long long>;
  // One write to fd 1 for each of the three console lines read, one at the end.
  ASSERT_EQ(output_writes, 3 + 1);
  EXPECT_EQ(per_screen[0], (Offsets{512, 1024, 1536, 2048, 2560, 3072}));  // records 5 to 26
  EXPECT_EQ(per_screen[1], (Offsets{3584, 4096, 4608, 5120, 5632}));        // block 6 is still held
  EXPECT_EQ(per_screen[2], (Offsets{6144, 6656, 7168}));                    // records 49 to 60
  EXPECT_EQ(per_screen[3], Offsets{});
  EXPECT_EQ(pwrites, 0);
  EXPECT_EQ(syncs, 0);
  EXPECT_EQ(closes, 1);
}

TEST(EndToEndCostTest, AnEditWritesItsBlockOnceAndFlushesItBeforeTheClose) {
  SKIP_OR_FAIL_UNLESS(tool_on_path("strace"), "strace is not installed");
  // Ended by E, and by the report, whose end of the run must close the file the same way.
  for (const char* ending : {"e\n", "c\nabc\n"}) {
    const std::string keys = std::string("c\n21\nTwenty-first Entry\n\n\n\n\n\n") + ending;
    SCOPED_TRACE(keys);
    Traced traced = trace_run(keys);
    SKIP_OR_FAIL_UNLESS(traced.usable, traced.why);
    ASSERT_TRUE(traced.opened);
    EXPECT_EQ(traced.result.exit_status, 0);
    std::vector<std::string> file_calls;
    int output_writes = 0;
    for (const Call& call : traced.calls) {
      if (call.name == "write" && is_on(call, 1)) ++output_writes;
      if (call.name == "read" && is_on(call, 0)) {
        ASSERT_FALSE(call.last.empty()) << call.line;
        EXPECT_GE(call.last.back(), 4096) << "fd 0 is read in large chunks: " << call.line;
      }
      if (!call.on_directory || call.name == "pread64") continue;
      std::string what = call.name;
      if (call.name == "pwrite64") what += " " + std::to_string(call.last[0]) + " at " + std::to_string(call.last[1]);
      file_calls.push_back(what);
    }
    // Entry 21 is record 25, in block 6 at byte 3072.
    EXPECT_EQ(file_calls, (std::vector<std::string>{"pwrite64 512 at 3072", "fdatasync", "close"}));
    const long console_lines = std::count(keys.begin(), keys.end(), '\n');
    EXPECT_LE(output_writes, console_lines + 1);
  }
}

// --- Faults: what the user sees and every byte of the file afterwards.

TEST(EndToEndFaultTest, EveryFaultEndsTheRunAsItMustAndKeepsTheFileSound) {
  // Entry 21 is changed first in every run that ends at a prompt, and must survive it.
  const std::string earlier = "c\n21\nChanged Earlier\n\n\n\n\n\n";
  const Patch earlier_change = name_of(21, "Changed Earlier         ");
  const std::string end_report = report(kOperation, "1103");

  ChildOptions as_nobody;
  as_nobody.user = kUnprivilegedUser;
  ChildOptions small_files;
  small_files.file_size_limit = 7168;

  std::vector<Row> rows = {
      {"no file", Fixture::no_file, "e\n", kNotFound, {}, {}},
      {"a directory named tambrix.dir", Fixture::directory, "e\n", kNotFound, {}, {}},
      // Root ignores permission bits, so the child runs as an unprivileged
      // user, for whom the root-owned 0644 file opens for reading only.
      {"a file that cannot be opened for writing", Fixture::read_only, "e\n", kNotFound, {}, {}, 0, as_nobody},
      // Entry 56 lies past the end of the 7,168-byte file; writing its block
      // back would grow the file beyond the limit.
      {"the file system refusing to grow the file", Fixture::short_sample, "c\n56\nGrown\n\n\n\n\n\ne\n",
       "Enter new stop bits : \n" + kClearHome + kHeadings + report(kDeviceFull, "1108"), {}, {}, 0, small_files},
      {"end of input at the command prompt", Fixture::sample, earlier, kCommandPrompt + "\n" + end_report,
       {" 21Changed Earlier"}, {earlier_change}},
      {"end of input in the skip_line after an empty command line", Fixture::sample, earlier + "\n",
       kCommandPrompt + "\n\n" + end_report, {}, {earlier_change}},
      {"end of input at the entry-number prompt", Fixture::sample, earlier + "c\n", kEntryPrompt + "\n" + end_report,
       {}, {earlier_change}},
      {"Ctrl-Z in mid-line at the name prompt: the line counts, the next read ends the run", Fixture::sample,
       earlier + "c\n2\nab\x1a" "cd\n555-0000\n\n\n\n\n",
       "Enter new name : \nCurrent number is - (312) 555-0199\r\nEnter new number : " + end_report, {},
       {earlier_change}},
  };
  // The six field prompts: each row answers the fields before it and then
  // ends; the entry being edited is not written back.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"Enter new name : ", "Half Typed\n"}, {"Enter new number : ", "555-0000\n"},
      {"Enter new baud rate : ", "1200\n"},  {"Enter new parity : ", "o\n"},
      {"Enter new data bits : ", "7\n"},     {"Enter new stop bits : ", "2\n"},
  };
  std::string answers;
  for (const auto& [prompt, answer] : fields) {
    rows.push_back(Row{"end of input at the prompt \"" + prompt + "\"", Fixture::sample,
                       earlier + "c\n2\n" + answers, prompt + "\n" + end_report, {}, {earlier_change}});
    answers += answer;
  }

  // Interrupts at the command prompt after an edit end the process by their
  // default action: no report, nothing more written. The redrawn screen has
  // already written the edited block back, whichever entry it was.
  const auto interrupt = [](int signal, const std::string& when) {
    ChildOptions options;
    options.holds = {{when, signal, "e\n"}};
    return options;
  };
  rows.push_back({"SIGINT after an edit of entry 1", Fixture::sample, "c\n1\nInterrupted After\n\n\n\n\n\n",
                  kCommandPrompt, {"  1Interrupted After"}, {name_of(1, "Interrupted After       ")}, SIGINT,
                  interrupt(SIGINT, "  1Interrupted After")});
  rows.push_back({"SIGTERM after an edit of entry 21, in the block the screen ended in", Fixture::sample,
                  "c\n21\nTerminated After\n\n\n\n\n\n", kCommandPrompt, {" 21Terminated After"},
                  {name_of(21, "Terminated After        ")}, SIGTERM, interrupt(SIGTERM, " 21Terminated After")});
  // The entry whose fields are being typed exists only in memory: an
  // interrupt drops it, and only it.
  rows.push_back({"SIGINT in the middle of an edit drops that entry only", Fixture::sample,
                  earlier + "c\n2\nNever Written\n", "Enter new number : ", {}, {earlier_change}, SIGINT,
                  interrupt(SIGINT, "Current number is - (312) 555-0199\r\nEnter new number : ")});
  rows.push_back({"SIGTERM in the middle of an edit drops that entry only", Fixture::sample,
                  earlier + "c\n2\nNever Written\n", "Enter new number : ", {}, {earlier_change}, SIGTERM,
                  interrupt(SIGTERM, "Current number is - (312) 555-0199\r\nEnter new number : ")});

  for (const Row& row : rows) play(row);
}

// A long piped input costs no memory per line: the peak after 100,000 lines
// is the peak after the first 10, taken in the same process so that address
// space randomisation cannot tell them apart. The first 10 lines page to the
// third screen and edit entry 45 on it; each following 45-line round pages
// round the three screens and edits entry 45 again after 34 empty lines at
// the entry-number prompt. Each point of measurement is thus a screen that
// shows a name no earlier output showed.
TEST(EndToEndFaultTest, AHundredThousandLinesNeedNoMoreMemoryThanTen) {
  const std::string first_ten = "n\nn\nc\n45\nFirst Ten\n\n\n\n\n\n";
  std::string rounds;
  char name[16] = {};
  for (int round = 1; round <= 2222; ++round) {
    std::snprintf(name, sizeof name, "Round %04d", round);
    rounds += "n\nn\nn\nc\n" + std::string(34, '\n') + "45\n" + name + "\n" + std::string(5, '\n');
  }
  ASSERT_EQ(std::count(first_ten.begin(), first_ten.end(), '\n'), 10);
  ASSERT_EQ(std::count(rounds.begin(), rounds.end(), '\n') + 10, 100000);

  ScratchFolder folder;
  folder.write("tambrix.dir", sample_directory_image());
  ChildOptions options;
  options.holds = {{" 45First Ten", std::nullopt, rounds}, {" 45Round 2222", std::nullopt, "e\n"}};
  const ChildResult result = test::run_tambrix_dir(folder, first_ten, options);

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 0);
  // The last screen shows the last round's edit, and then the run ends at E.
  const std::size_t last_screen = result.output.rfind(kClearHome + kHeadings);
  ASSERT_NE(last_screen, std::string::npos);
  EXPECT_EQ(result.output.substr(last_screen, kClearHome.size() + kHeadings.size() + 72),
            kClearHome + kHeadings + " 45Round 2222" + std::string(57, ' ') + "\r\n");
  EXPECT_TRUE(ends_with(result.output, kEntry56Line + kCommandPrompt + "\n" + kClearHome));
  EXPECT_TRUE(same_bytes(folder.read("tambrix.dir"),
                         with_changes(sample_directory_image(), {name_of(45, "Round 2222              ")})));

  ASSERT_EQ(result.peak_memory_kib.size(), 2u) << "the run did not reach both points";
  const long after_ten = result.peak_memory_kib[0], after_all = result.peak_memory_kib[1];
  ASSERT_GT(after_ten, 0) << "the peak memory could not be read";
  EXPECT_LE(after_all * 10, after_ten * 11)
      << "KiB after 100,000 lines: " << after_all << ", after 10: " << after_ten;
  std::cout << "peak memory: " << after_ten << " KiB after 10 lines, " << after_all << " KiB after 100,000\n";
}

}  // namespace
}  // namespace tambrix
