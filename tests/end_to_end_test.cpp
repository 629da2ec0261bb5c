// The real binary, run in a scratch folder with its input on a pipe: what the
// user sees, every byte of the directory file afterwards and how the process
// ended, row by row.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sample/sample_directory.h"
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
using test::kNotFoundScreen;
using test::kOperation;
using test::field_offset;
using test::kFieldQuestions;
using test::piped_question;
using test::report;
using test::tool_on_path;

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
  short_sample,    // the sample cut where entry 53 begins: entries 53 to 56 lie past its end
  read_only,       // the sample owned by root with mode 0644, for a child that is not root
  no_file,
  directory,       // an empty directory named tambrix.dir
  dangling_link,   // tambrix.dir a link to nothing, the sample beside it as TAMBRIX.DIR
  link_to_zero,    // tambrix.dir a link to /dev/zero
  link_to_full,    // tambrix.dir a link to /dev/full
  fifo,            // a FIFO named tambrix.dir, with no writer
  socket,          // a socket named tambrix.dir
  link_to_sample,  // tambrix.dir a link to the sample, named real.dir
  backup_only,     // the sample as TAMBRIX.DIR.BAK and nothing else
  two_cases,       // the sample as Tambrix.dir and as TAMBRIX.DIR, the first in byte order
};

// One name in the folder. The run's changes apply to the regular file
// marked edited; every other item must be as it was afterwards.
struct Item {
  enum Kind { file, folder, link, fifo, socket };
  std::string name;
  Kind kind = file;
  std::string target = {};  // of a link
  bool edited = false;
};

std::vector<Item> items_of(Fixture fixture) {
  switch (fixture) {
    case Fixture::capital_sample: return {{"TAMBRIX.DIR", Item::file, "", true}};
    case Fixture::no_file: return {};
    case Fixture::directory: return {{"tambrix.dir", Item::folder}};
    case Fixture::dangling_link: return {{"tambrix.dir", Item::link, "gone.dir"}, {"TAMBRIX.DIR", Item::file}};
    case Fixture::link_to_zero: return {{"tambrix.dir", Item::link, "/dev/zero"}};
    case Fixture::link_to_full: return {{"tambrix.dir", Item::link, "/dev/full"}};
    case Fixture::fifo: return {{"tambrix.dir", Item::fifo}};
    case Fixture::socket: return {{"tambrix.dir", Item::socket}};
    case Fixture::link_to_sample: return {{"tambrix.dir", Item::link, "real.dir"}, {"real.dir", Item::file, "", true}};
    case Fixture::backup_only: return {{"TAMBRIX.DIR.BAK", Item::file}};
    case Fixture::two_cases: return {{"TAMBRIX.DIR", Item::file, "", true}, {"Tambrix.dir", Item::file}};
    default: return {{"tambrix.dir", Item::file, "", true}};
  }
}

// The length of the short sample.
const std::size_t kShortSampleLength = test::entry_offset(53);

Bytes image_of(Fixture fixture) {
  return fixture == Fixture::short_sample ? sample_directory_image(kShortSampleLength) : sample_directory_image();
}

void make_item(const ScratchFolder& folder, const Item& item, const Bytes& image) {
  const std::string path = folder.file(item.name);
  switch (item.kind) {
    case Item::file: folder.write(item.name, image); break;
    case Item::folder: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
    case Item::link: ASSERT_EQ(symlink(item.target.c_str(), path.c_str()), 0); break;
    case Item::fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
    case Item::socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof address.sun_path);
      std::copy(path.begin(), path.end(), address.sun_path);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ::close(fd);  // the name stays
      break;
    }
  }
}

// The kind of file (S_IFMT bits) each item must still
// be, not followed if a link.
mode_t type_of(Item::Kind kind) {
  switch (kind) {
    case Item::folder: return S_IFDIR;
    case Item::link: return S_IFLNK;
    case Item::fifo: return S_IFIFO;
    case Item::socket: return S_IFSOCK;
    default: return S_IFREG;
  }
}

// Bytes expected at one place of the file after the run.
struct Patch {
  std::size_t offset;
  std::string bytes;
};

// A name as the editor stores it, its blanks written out by the caller.
Patch name_of(unsigned entry, const std::string& stored) {
  if (stored.size() != kNameWidth) throw std::logic_error("a stored name is 24 bytes: " + stored);
  return Patch{field_offset(entry, Field::name), stored};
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
  failure << "the file is " << actual.size() << " bytes, expected " << expected.size() << "; " << differing
          << " bytes differ";
  if (first != SIZE_MAX) {
    failure << ", the first at " << first << " (record " << first / kRecordSize + 1 << ", byte " << first % kRecordSize
            << "): " << int{actual[first]} << " instead of " << int{expected[first]};
  }
  return failure;
}

// Whether `pieces` stand in `output` in this order.
testing::AssertionResult shows_in_order(const std::string& output, const std::vector<std::string>& pieces) {
  std::size_t at = 0;
  for (const std::string& piece : pieces) {
    std::size_t found = output.find(piece, at);
    if (found == std::string::npos) {
      return testing::AssertionFailure() << "not shown (after byte " << at << "): " << testing::PrintToString(piece);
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

// The exit statuses by which the runner's child says it
// could not start the program.
std::string start_failure(int exit_status) {
  switch (exit_status) {
    case test::kCannotHideDev: return " (the child could not hide /dev)";
    case 125: return " (the child could not take on the user id asked for)";
    case 126: return " (the child could not enter the scratch folder)";
    case 127: return " (the child could not execute the binary)";
    default: return "";
  }
}

// Plays `row` in a scratch folder inside `scratch_base` (by default the usual
// one), with the built tambrix-dir or another copy of it.
void play(const Row& row, const char* scratch_base = nullptr, const std::string& binary = TAMBRIX_DIR_BINARY) {
  SCOPED_TRACE(row.name);
  ScratchFolder folder(scratch_base);
  const std::vector<Item> items = items_of(row.fixture);
  const Bytes image = image_of(row.fixture);
  for (const Item& item : items) make_item(folder, item, image);
  const std::string name = "tambrix.dir";
  if (row.fixture == Fixture::read_only) {
    ASSERT_EQ(chown(folder.file(name).c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(folder.file(name).c_str(), 0644), 0);
  }

  const ChildResult result = test::run_program(binary, {}, folder, row.keys, row.options);

  EXPECT_FALSE(result.timed_out) << "the run did not end";
  if (row.signal != 0) {
    EXPECT_EQ(result.signal, row.signal) << "exit status " << result.exit_status;
  } else {
    EXPECT_EQ(result.signal, 0) << "killed by signal " << result.signal;
    EXPECT_EQ(result.exit_status, 0) << start_failure(result.exit_status);
  }
  // Everything the program says goes to the screen; standard error stays
  // empty unless something (a sanitizer, the runner's child) went wrong.
  EXPECT_EQ(result.errors, "");
  if (row.output_end.rfind(kClearHome, 0) == 0) {
    EXPECT_EQ(result.output, row.output_end);
  } else {
    EXPECT_TRUE(ends_with(result.output, row.output_end))
        << "the output ends with "
        << testing::PrintToString(
               result.output.substr(result.output.size() - std::min<std::size_t>(result.output.size(), 300)));
  }
  EXPECT_TRUE(shows_in_order(result.output, row.shows));

  // Nothing is created, nothing renamed, nothing replaced.
  std::vector<std::string> names;
  for (const Item& item : items) names.push_back(item.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(folder.names(), names);
  for (const Item& item : items) {
    SCOPED_TRACE(item.name);
    struct stat info;
    ASSERT_EQ(lstat(folder.file(item.name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IFMT, type_of(item.kind));
    if (item.kind == Item::file) {
      EXPECT_TRUE(same_bytes(folder.read(item.name), item.edited ? with_changes(image, row.changes) : image));
    } else if (item.kind == Item::folder) {
      EXPECT_EQ(rmdir(folder.file(item.name).c_str()), 0) << "the directory is no longer empty";
    } else if (item.kind == Item::link) {
      char target[256] = {};
      EXPECT_EQ(readlink(folder.file(item.name).c_str(), target, sizeof target - 1),
                static_cast<ssize_t>(item.target.size()));
      EXPECT_EQ(target, item.target);
    }
  }
}

TEST(EndToEndScreenTest, TheFirstScreenOfTheSampleByteForByte) {
  std::string screen = kClearHome + kHeadings;
  for (const std::string& line : kFirstScreenLines) {
    ASSERT_EQ(line.size(), 70u) << line;
    screen += line + "\r\n";
  }
  ASSERT_EQ(kFirstScreenLines.size(), 22u);
  // The screen, its prompt, the line end of the answer, the
  // blank screen the run leaves.
  play(Row{"e at the first screen", Fixture::sample, "e\n", screen + kCommandPrompt + "\n" + kClearHome, {}, {}});
}

TEST(EndToEndListingTest, PagesEditsAndFindsTheFile) {
  const std::string editor_of_entry_3 =
      kCommandPrompt + "\n" + kEntryPrompt + "\n" + piped_question(0, "Night Owl Terminal      ") +
      piped_question(1, "      555-0142") + piped_question(2, "9600") + piped_question(3, "N") +
      piped_question(4, "8") + piped_question(5, "1") + kClearHome + kHeadings + kEntry1Line;
  const std::vector<Row> rows = {
      {"N and n page through the three screens and wrap to the first",
       Fixture::sample,
       "n\nN\nn\ne\n",
       kCommandPrompt + "\n" + kClearHome,
       {kClearHome + kHeadings + kEntry1Line,  // entries 1 to 22
        kClearHome + kHeadings + kEntry23Line, kEntry44Line + kCommandPrompt + "\n",
        kClearHome + kHeadings + kEntry45Line, kEntry56Line + kCommandPrompt + "\n",  // the prompt right below 56
        kClearHome + kHeadings + kEntry1Line},
       {}},
      {"an edit shows on the redrawn screen and changes its six fields only",
       Fixture::sample,
       "c\n3\nNew Name\n555-7777\n19200\ne\n7\n2\ne\n",
       kCommandPrompt + "\n" + kClearHome,
       {editor_of_entry_3,
        "  3New Name                      555-7777  1920    E        7        2\r\n" + kFirstScreenLines[3]},
       {{field_offset(3, Field::name), "New Name                "},
        {field_offset(3, Field::phone_number), "      555-7777"},
        {field_offset(3, Field::baud_rate), "1920"},
        {field_offset(3, Field::parity), "E"},
        {field_offset(3, Field::data_bits), "7"},
        {field_offset(3, Field::stop_bits), "2"}}},
      {"without the file the message stands alone and nothing is created",
       Fixture::no_file,
       "e\n",
       kNotFoundScreen,
       {},
       {}},
      {"TAMBRIX.DIR in capitals is used when tambrix.dir is missing",
       Fixture::capital_sample,
       "c\n1\nFound In Capitals\n\n\n\n\n\ne\n",
       kCommandPrompt + "\n" + kClearHome,
       {"  1Found In Capitals             555-0101"},
       {name_of(1, "Found In Capitals       ")}},
      {"a link to a regular file is followed, and stays a link",
       Fixture::link_to_sample,
       "c\n1\nThrough The Link\n\n\n\n\n\ne\n",
       kCommandPrompt + "\n" + kClearHome,
       {"  1Through The Link"},
       {name_of(1, "Through The Link        ")}},
      {"a longer name that starts with the wanted one is not it", Fixture::backup_only, "e\n", kNotFoundScreen, {}, {}},
      {"of two names in other letter cases the first in byte order is used",
       Fixture::two_cases,
       "c\n1\nFirst In Byte Order\n\n\n\n\n\ne\n",
       kCommandPrompt + "\n" + kClearHome,
       {},
       {name_of(1, "First In Byte Order     ")}},
  };
  for (const Row& row : rows) play(row);
}

TEST(EndToEndSurvivalTest, ChangesReachTheFileHoweverTheRunEnds) {
  ChildOptions output_closed;
  output_closed.close_output_early = true;
  // The program is started without fd 0: the directory file must not become
  // the console (without fd 1, in own_file_end_to_end_test.cpp).
  ChildOptions without_stdin;
  without_stdin.closed_descriptors = {STDIN_FILENO};
  const std::vector<Row> rows = {
      {"two entries changed, then abc at the entry-number prompt",
       Fixture::sample,
       "c\n2\nSecond Entry\n\n\n\n\n\nc\n21\nTwenty-first Entry\n\n\n\n\n\nc\nabc\n",
       kCommandPrompt + "\n" + kEntryPrompt + "\n" + report(kDataFormat, "1118"),
       {"  2Second Entry", " 21Twenty-first Entry"},
       {name_of(2, "Second Entry            "), name_of(21, "Twenty-first Entry      ")}},
      {"output closed at once, as by | head -n 3, while edits come in",
       Fixture::sample,
       "c\n2\nSaved Unseen\n\n\n\n\n\nc\n56\nAlso Saved Unseen\n\n\n\n\n\ne\n",
       "",
       {},
       {name_of(2, "Saved Unseen            "), name_of(56, "Also Saved Unseen       ")},
       0,
       output_closed},
      {"started with fd 0 closed (<&-): the input has ended at once",
       Fixture::sample,
       "c\n1\nNobody Typed\n",
       kCommandPrompt + "\n" + report(kOperation, "1103"),
       {kClearHome + kHeadings + kEntry1Line},
       {},
       0,
       without_stdin},
  };
  for (const Row& row : rows) play(row);
}

TEST(EndToEndLockTest, ASecondInstanceLeavesTheFileToTheFirst) {
  ScratchFolder folder;
  const Bytes sample = sample_directory_image();
  folder.write("tambrix.dir", sample);
  ChildResult second;
  Bytes while_first_waits;
  ChildOptions options;
  // The first instance waits at its prompt while the second is run to its end.
  options.holds = {{kCommandPrompt, std::nullopt, "c\n1\nFirst Instance\n\n\n\n\n\ne\n", [&] {
                      second = test::run_tambrix_dir(folder, "c\n2\nSecond Instance\n\n\n\n\n\ne\n");
                      while_first_waits = folder.read("tambrix.dir");
                    }}};
  const ChildResult first = test::run_tambrix_dir(folder, "", options);

  EXPECT_FALSE(second.timed_out);
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(second.output, test::kInUseScreen);
  EXPECT_TRUE(same_bytes(while_first_waits, sample));
  EXPECT_FALSE(first.timed_out);
  EXPECT_EQ(first.exit_status, 0);
  EXPECT_TRUE(shows_in_order(first.output, {"  1First Instance", kCommandPrompt + "\n" + kClearHome}));
  EXPECT_TRUE(same_bytes(folder.read("tambrix.dir"), with_changes(sample, {name_of(1, "First Instance          ")})));
  // The lock ends with the first run.
  const ChildResult third = test::run_tambrix_dir(folder, "e\n");
  EXPECT_EQ(third.output.rfind(kClearHome + kHeadings + "  1First Instance", 0), 0u);
}

TEST(EndToEndDescriptorTest, NonBlockingPipesGiveTheScreensAndFileOfBlockingOnes) {
  // Fourteen times the next screen, to the third, then
  // an edit of entry 45 on it.
  std::string keys;
  for (int i = 0; i < 14; ++i) keys += "n\n";
  keys += "c\n45\nPaced Entry\n\n\n\n\n\ne\n";
  ScratchFolder blocking_folder, nonblocking_folder;
  blocking_folder.write("tambrix.dir", sample_directory_image());
  nonblocking_folder.write("tambrix.dir", sample_directory_image());
  const ChildResult blocking = test::run_tambrix_dir(blocking_folder, keys);

  // Each read of fd 0 finds no line yet; a small pipe read late leaves the
  // screens no room on fd 1.
  ChildOptions options;
  options.nonblocking_input = true;
  options.nonblocking_output = true;
  options.line_interval = std::chrono::milliseconds(50);
  options.output_delay = std::chrono::milliseconds(500);
  options.output_pipe_size = 4096;
  const ChildResult nonblocking = test::run_tambrix_dir(nonblocking_folder, keys, options);

  EXPECT_FALSE(nonblocking.timed_out);
  EXPECT_EQ(nonblocking.exit_status, 0);
  ASSERT_TRUE(shows_in_order(blocking.output, {" 45Paced Entry", kCommandPrompt + "\n" + kClearHome}));
  EXPECT_EQ(nonblocking.output.size(), blocking.output.size());
  EXPECT_TRUE(nonblocking.output == blocking.output) << "the screens differ";
  EXPECT_TRUE(same_bytes(nonblocking_folder.read("tambrix.dir"), blocking_folder.read("tambrix.dir")));
}

TEST(EndToEndDescriptorTest, AScriptOnStandardInputIsLeftJustPastTheLinesTheRunUsed) {
  struct Case {
    const char* name;
    bool file;
    std::string script;
    std::string left;  // what cat prints after the run
  };
  // 2,100 screens: the last line used lies past the first 4,096 bytes read.
  std::string pages;
  for (int i = 0; i < 2100; ++i) pages += "n\n";
  for (const Case& c : {Case{"ended by E", true, pages + "e\nafter 1\nafter 2\n", "after 1\nafter 2\n"},
                        Case{"ended by a report", true, "c\nabc\nafter\n", "after\n"},
                        Case{"ended by a Ctrl-Z", true,
                             "n\n\x1a"
                             "after\n",
                             "after\n"},
                        Case{"no file, nothing read", false, "e\nafter\n", "e\nafter\n"}}) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    if (c.file) folder.write("tambrix.dir", sample_directory_image());
    folder.write("script", Bytes(c.script.begin(), c.script.end()));
    ChildOptions options;
    options.wrapper = {"sh", "-c", "{ \"$0\" >/dev/null; cat; } < script"};
    const ChildResult result = test::run_tambrix_dir(folder, "", options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, c.left);
  }
}

// --- What the program asks of the operating system, counted by strace.

struct Call {
  std::string name;
  std::string first;            // the first argument as traced
  std::vector<long long> last;  // the last two arguments as numbers where they are numbers
  long long result = 0;
  std::string line;
  bool on_directory = false;  // made on the directory file, from its open to its close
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

// `also` names more calls to trace, each after a comma.
Traced trace_run(const std::string& keys, const std::string& also = "") {
  Traced traced;
  ScratchFolder folder, trace_folder;
  folder.write("tambrix.dir", sample_directory_image());
  const std::string trace = trace_folder.file("trace");
  ChildOptions options;
  options.wrapper = {"strace", "-f", "-e", "trace=openat,pread64,pwrite64,read,write,fdatasync,close" + also,
                     "-o",     trace};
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

// Where in the file each block that holds one of entries `first` to
// `last` starts, in order.
std::vector<long long> block_starts(unsigned first, unsigned last) {
  std::vector<long long> starts;
  const std::uint32_t last_block = block_of_record(record_of_entry(static_cast<std::uint16_t>(last)));
  for (std::uint32_t block = block_of_record(record_of_entry(static_cast<std::uint16_t>(first))); block <= last_block;
       ++block) {
    starts.push_back(static_cast<long long>(block * kBlockSize));
  }
  return starts;
}

TEST(EndToEndCostTest, AFullListingReadsEachBlockOnceAndWritesNothing) {
  SKIP_OR_FAIL_UNLESS(tool_on_path("strace"), "strace is not installed");
  Traced traced = trace_run("n\nn\ne\n");
  SKIP_OR_FAIL_UNLESS(traced.usable, traced.why);
  ASSERT_TRUE(traced.opened);
  EXPECT_EQ(traced.result.exit_status, 0);
  // The block offsets each screen reads, split by the
  // screen's one write to fd 1.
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
      EXPECT_EQ(call.last[0], static_cast<long long>(kBlockSize)) << call.line;
      per_screen.back().push_back(call.last[1]);
    }
    pwrites += call.name == "pwrite64";
    syncs += call.name == "fdatasync";
    closes += call.name == "close";
  }
  // One write to fd 1 for each of the three console lines read, one at the end.
  ASSERT_EQ(output_writes, 3 + 1);
  EXPECT_EQ(per_screen[0], block_starts(1, 22));
  EXPECT_EQ(per_screen[1], block_starts(25, 44));  // entries 23 and 24 share the block still held of 21 and 22
  EXPECT_EQ(per_screen[2], block_starts(45, 56));
  EXPECT_EQ(per_screen[3], std::vector<long long>{});
  EXPECT_EQ(pwrites, 0);
  EXPECT_EQ(syncs, 0);
  EXPECT_EQ(closes, 1);
}

TEST(EndToEndCostTest, AnEditWritesItsBlockOnceAndFlushesItBeforeTheClose) {
  SKIP_OR_FAIL_UNLESS(tool_on_path("strace"), "strace is not installed");
  // Ended by E, and by the report, whose end of the run must
  // close the file the same way.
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
        EXPECT_GE(call.last.back(), static_cast<long long>(kInputChunk))
            << "fd 0 is read in large chunks: " << call.line;
      }
      if (!call.on_directory || call.name == "pread64") continue;
      std::string what = call.name;
      if (call.name == "pwrite64") what += " " + std::to_string(call.last[0]) + " at " + std::to_string(call.last[1]);
      file_calls.push_back(what);
    }
    const std::string write_back =
        "pwrite64 " + std::to_string(kBlockSize) + " at " + std::to_string(block_starts(21, 21).at(0));
    EXPECT_EQ(file_calls, (std::vector<std::string>{write_back, "fdatasync", "close"}));
    const long console_lines = std::count(keys.begin(), keys.end(), '\n');
    EXPECT_LE(output_writes, console_lines + 1);
  }
}

// At its start the program asks once whether each standard descriptor is open.
TEST(EndToEndCostTest, TheStartLooksAtEachStandardDescriptorOnce) {
  SKIP_OR_FAIL_UNLESS(tool_on_path("strace"), "strace is not installed");
  Traced traced = trace_run("e\n", ",fcntl");
  SKIP_OR_FAIL_UNLESS(traced.usable, traced.why);
  std::vector<int> looks(3, 0);
  for (const Call& call : traced.calls) {
    if (call.name != "fcntl" || call.line.find("F_GETFD") == std::string::npos) continue;
    for (int fd = 0; fd < 3; ++fd) looks[static_cast<std::size_t>(fd)] += is_on(call, fd);
  }
  EXPECT_EQ(looks, (std::vector<int>{1, 1, 1}));
}

// --- Faults: what the user sees and every byte of the file afterwards.

TEST(EndToEndFaultTest, EveryFaultEndsTheRunAsItMustAndKeepsTheFileSound) {
  // Entry 21 is changed first in every run that ends at a
  // prompt, and must survive it.
  const std::string earlier = "c\n21\nChanged Earlier\n\n\n\n\n\n";
  const Patch earlier_change = name_of(21, "Changed Earlier         ");
  const std::string end_report = report(kOperation, "1103");

  ChildOptions small_files;
  small_files.file_size_limit = kShortSampleLength;
  ChildOptions cut_at_7400;
  cut_at_7400.file_size_limit = 7400;

  std::vector<Row> rows = {
      {"no file", Fixture::no_file, "e\n", kNotFoundScreen, {}, {}},
      {"a directory named tambrix.dir", Fixture::directory, "e\n", kNotFoundScreen, {}, {}},
      // Entry 56 lies past the end of the short file; writing its block
      // back would grow the file beyond the limit.
      {"the file system refusing to grow the file",
       Fixture::short_sample,
       "c\n56\nGrown\n\n\n\n\n\ne\n",
       kFieldQuestions[5].prompt + "\n" + kClearHome + kHeadings + report(kDeviceFull, "1108"),
       {},
       {},
       0,
       small_files},
      // The limit cuts the last block (that of entries 53 to 56): the
      // first part of the write-back lands, the rest is refused.
      {"a write-back cut short by the file-size limit",
       Fixture::sample,
       "c\n56\nCut Short\n\n\n\n\n\ne\n",
       kFieldQuestions[5].prompt + "\n" + kClearHome + kHeadings + report(kDeviceFull, "1108"),
       {},
       {},
       0,
       cut_at_7400},
      {"a dangling link named tambrix.dir, TAMBRIX.DIR beside it",
       Fixture::dangling_link,
       "c\n1\nX\n\n\n\n\n\ne\n",
       kNotFoundScreen,
       {},
       {}},
      {"a link to /dev/zero", Fixture::link_to_zero, "e\n", kNotFoundScreen, {}, {}},
      {"a link to /dev/full", Fixture::link_to_full, "e\n", kNotFoundScreen, {}, {}},
      {"a FIFO without a writer", Fixture::fifo, "e\n", kNotFoundScreen, {}, {}},
      {"a socket", Fixture::socket, "e\n", kNotFoundScreen, {}, {}},
      {"end of input at the command prompt",
       Fixture::sample,
       earlier,
       kCommandPrompt + "\n" + end_report,
       {" 21Changed Earlier"},
       {earlier_change}},
      {"end of input in the skip_line after an empty command line",
       Fixture::sample,
       earlier + "\n",
       kCommandPrompt + "\n\n" + end_report,
       {},
       {earlier_change}},
      {"end of input at the entry-number prompt",
       Fixture::sample,
       earlier + "c\n",
       kEntryPrompt + "\n" + end_report,
       {},
       {earlier_change}},
      {"a lone CR at the very end of the input is the stop-bits answer, stored as 0Dh",
       Fixture::sample,
       earlier + "c\n2\n\n\n\n\n\n\r",
       kCommandPrompt + end_report,
       {},
       {earlier_change, {field_offset(2, Field::stop_bits), "\r"}}},
      {"Ctrl-Z in mid-line at the name prompt: the line counts, the next read ends the run",
       Fixture::sample,
       earlier + "c\n2\nab\x1a"
                 "cd\n555-0000\n\n\n\n\n",
       kFieldQuestions[0].prompt + "\n" + kFieldQuestions[1].current + "(312) 555-0199\r\n" +
           kFieldQuestions[1].prompt + end_report,
       {},
       {earlier_change}},
  };
  // Entry numbers that once wrapped around in 32 bits and edited entries 1,
  // 1 and 8; the answers after them would have changed that entry.
  for (const char* number : {"16#100000001", "32#8000001", "#100000038"}) {
    rows.push_back(Row{std::string("entry number ") + number + " is refused, not wrapped",
                       Fixture::sample,
                       std::string("c\n") + number + "\nWrapped Around\n\n\n\n\n\ne\n",
                       kEntryPrompt + "\n" + report(kDataFormat, "1118"),
                       {},
                       {}});
  }
  // The six field prompts: each row answers the fields before it and then
  // ends; the entry being edited is not written back.
  const std::string field_answers[] = {"Half Typed\n", "555-0000\n", "1200\n", "o\n", "7\n", "2\n"};
  std::string answers;
  for (std::size_t field = 0; field < kFieldQuestions.size(); ++field) {
    const std::string& prompt = kFieldQuestions[field].prompt;
    const std::string& answer = field_answers[field];
    rows.push_back(Row{"end of input at the prompt \"" + prompt + "\"",
                       Fixture::sample,
                       earlier + "c\n2\n" + answers,
                       prompt + "\n" + end_report,
                       {},
                       {earlier_change}});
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
  rows.push_back({"SIGINT after an edit of entry 1",
                  Fixture::sample,
                  "c\n1\nInterrupted After\n\n\n\n\n\n",
                  kCommandPrompt,
                  {"  1Interrupted After"},
                  {name_of(1, "Interrupted After       ")},
                  SIGINT,
                  interrupt(SIGINT, "  1Interrupted After")});
  rows.push_back({"SIGTERM after an edit of entry 21, in the block the screen ended in",
                  Fixture::sample,
                  "c\n21\nTerminated After\n\n\n\n\n\n",
                  kCommandPrompt,
                  {" 21Terminated After"},
                  {name_of(21, "Terminated After        ")},
                  SIGTERM,
                  interrupt(SIGTERM, " 21Terminated After")});
  // The entry whose fields are being typed exists only in memory: an
  // interrupt drops it, and only it.
  const std::string number_question = kFieldQuestions[1].current + "(312) 555-0199\r\n" + kFieldQuestions[1].prompt;
  rows.push_back({"SIGINT in the middle of an edit drops that entry only",
                  Fixture::sample,
                  earlier + "c\n2\nNever Written\n",
                  kFieldQuestions[1].prompt,
                  {},
                  {earlier_change},
                  SIGINT,
                  interrupt(SIGINT, number_question)});
  rows.push_back({"SIGTERM in the middle of an edit drops that entry only",
                  Fixture::sample,
                  earlier + "c\n2\nNever Written\n",
                  kFieldQuestions[1].prompt,
                  {},
                  {earlier_change},
                  SIGTERM,
                  interrupt(SIGTERM, number_question)});

  for (const Row& row : rows) play(row);
}

// Root ignores permission bits, so the child runs as an unprivileged user, for
// whom the root-owned 0644 file opens for reading only. That user must be able
// to enter the scratch folder and execute the program, which the build folder
// may not allow: the program is copied into a scratch folder of the first base
// folder where that user can run it.
TEST(EndToEndFaultTest, AFileThatCannotBeOpenedForWritingIsNotFound) {
  SKIP_OR_FAIL_UNLESS(geteuid() == 0, "needs root: only root can start the program under another user id");
  const test::RunnableCopy copy = test::copy_runnable_by(test::kUnprivilegedUser, TAMBRIX_DIR_BINARY);
  SKIP_OR_FAIL_UNLESS(!copy.path.empty(), "uid " + std::to_string(test::kUnprivilegedUser) +
                                              " can run no program in a scratch folder of " + copy.tried);
  // The fixture goes beside the copy, where the user can reach it too.
  const std::string base = copy.folder->path.substr(0, copy.folder->path.rfind('/'));
  ChildOptions options;
  options.user = test::kUnprivilegedUser;
  play(Row{"a file that cannot be opened for writing", Fixture::read_only, "e\n", kNotFoundScreen, {}, {}, 0, options},
       base.c_str(), copy.path);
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
  EXPECT_LE(after_all * 10, after_ten * 11) << "KiB after 100,000 lines: " << after_all << ", after 10: " << after_ten;
  std::cout << "peak memory: " << after_ten << " KiB after 10 lines, " << after_all << " KiB after 100,000\n";
}

}  // namespace
}  // namespace tambrix
