// Whole runs of the program on an in-memory directory file: the listing, the
// entry editor, the failure report and the I/O each of them costs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/directory.h"
#include "platform/platform.h"
#include "sample/sample_directory.h"
#include "support/test_platform.h"
#include "support/testing.h"

namespace tambrix {
namespace {

using test::Bytes;
using test::entry_offset;
using test::field_offset;
using test::kClearHome;
using test::kCommandPrompt;
using test::kDataFormat;
using test::kDeviceFull;
using test::kEntryPrompt;
using test::kHeadings;
using test::kOperation;
using test::piped_question;
using test::platform;
using test::record_of;
using test::report;

// What a run leaves behind. The file bytes are copied out after the program has ended, so
// comparing them with the starting image shows whether the run changed the file.
struct Outcome {
  std::string output;
  Bytes file;
  int status;
};

// Starts from a reset platform, so the call counters a test reads from platform() afterwards
// belong to this run alone. The next call resets them, so read them before running again.
Outcome run_on(const Bytes& image, const std::string& input) {
  test::reset_platform();
  platform().files["tambrix.dir"] = image;
  test::RunOutcome run = test::run_whole_program(input);
  EXPECT_EQ(platform().open_handles, 0) << "the file was left open";
  return Outcome{run.output, platform().files["tambrix.dir"], run.status};
}

// The screens a run drew, each from its headings to its prompt.
std::vector<std::string> screens(const std::string& output) {
  // Output before the first clear is dropped, and the last piece runs to the end of the output. A
  // run that ends by clearing the screen therefore yields an empty string as its last element,
  // which the counts in the tests include.
  std::vector<std::string> result;
  std::size_t at = output.find(kClearHome);
  while (at != std::string::npos) {
    std::size_t next = output.find(kClearHome, at + 1);
    // The length is the gap between two clears less the clear sequence itself. With no further
    // clear, npos is passed on unchanged so that substr takes the rest.
    std::string screen =
        output.substr(at + kClearHome.size(), next == std::string::npos ? next : next - at - kClearHome.size());
    result.push_back(screen);
    at = next;
  }
  return result;
}

// The entry numbers a screen lists, in order.
std::vector<int> entry_numbers(const std::string& screen) {
  std::vector<int> numbers;
  // Steps over the two heading lines: the inner find ends the first, the outer one ends the
  // second, and the last + 2 lands on the first entry line.
  std::size_t line = screen.find("\r\n", screen.find("\r\n") + 2) + 2;
  while (true) {
    // The command prompt has no CR LF behind it, so the first failed search marks the end of the
    // entries. Text after the prompt that held a CR LF would be taken for an entry.
    std::size_t end = screen.find("\r\n", line);
    if (end == std::string::npos) break;
    // The number fills three columns, and stoi skips the blanks in front: " 23" gives 23. A line
    // that does not start with a number makes stoi throw, which fails the test.
    numbers.push_back(std::stoi(screen.substr(line, 3)));
    line = end + 2;
  }
  return numbers;
}

// Both ends are included: range(45, 56) holds 12 numbers.
std::vector<int> range(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

// Lays `text` into `bytes` at `offset`.
void put(Bytes& bytes, std::size_t offset, const std::string& text) {
  // Overwrites in place and never lengthens the image, so offset plus the text's length must lie
  // within it.
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(offset));
}

// 56 entries at 22 a screen make screens of 22, 22 and 12. The three paging commands in the input
// thus draw the second and third screens and then the first again.
TEST(ListingTest, PagesThroughThreeScreensAndWrapsToTheFirst) {
  Outcome run = run_on(sample_directory_image(), "n\nN\nnext\ne\n");
  std::vector<std::string> shown = screens(run.output);
  ASSERT_EQ(shown.size(), 5u);  // four screens, then the blank one at the end
  EXPECT_EQ(entry_numbers(shown[0]), range(1, 22));
  EXPECT_EQ(entry_numbers(shown[1]), range(23, 44));
  EXPECT_EQ(entry_numbers(shown[2]), range(45, 56));
  EXPECT_EQ(entry_numbers(shown[3]), range(1, 22));
  EXPECT_EQ(shown[4], "");
  for (std::size_t i = 0; i < 4; ++i) {
    // The line feed after the prompt follows the command that was read, so it belongs to this
    // screen and not to the next.
    EXPECT_EQ(shown[i].substr(shown[i].size() - kCommandPrompt.size() - 1), kCommandPrompt + "\n") << i;
  }
  EXPECT_EQ(run.output.substr(run.output.size() - kClearHome.size()), kClearHome);
  EXPECT_EQ(run.file, sample_directory_image());
  EXPECT_EQ(run.status, 0);
}

TEST(ListingTest, AnEntryLineShowsItsStoredBytesInTheirColumns) {
  Bytes image = sample_directory_image();
  Bytes& r = image;
  put(r, field_offset(1, Field::name), "Name with trailing      ");
  put(r, field_offset(1, Field::phone_number), "  +1 555 0100 ");
  put(r, field_offset(1, Field::baud_rate), "2400");
  r[field_offset(1, Field::parity)] = 'E';
  r[field_offset(1, Field::data_bits)] = '7';
  r[field_offset(1, Field::stop_bits)] = '\x02';
  // Overwrites the w of "with" with a zero byte, to show that a zero inside a field is printed and
  // does not cut the name short.
  r[field_offset(1, Field::name) + 5] = '\0';
  Outcome run = run_on(image, "e\n");
  std::string screen = screens(run.output)[0];
  // An entry line is 72 bytes: 3 for the number, 24 name, 14 phone number, 2 blanks, 4 baud rate,
  // 4 blanks, then parity, data bits and stop bits of one byte each with 8 blanks between them,
  // and CR LF.
  std::string line = screen.substr(screen.find("  1"), 72);
  // The zero byte is added as a char because a string literal converted to std::string would end
  // at it.
  EXPECT_EQ(line,
            std::string("  1Name ") + '\0' + "ith trailing        +1 555 0100   2400    E        7        \x02\r\n");
  EXPECT_EQ(screen.substr(0, 152), kHeadings);
}

// Entry n is record n + 4, so the 56 entries reach record 60 and need 60 * 128 = 7680 bytes. The
// lengths cover no bytes at all, ends on and off a record or block boundary, the exact size and a
// longer file. Listing must leave each of them at its length.
TEST(ListingTest, FilesOfAnyLengthListEveryEntry) {
  // Entries beyond the end show what the last transfer left in the buffer.
  for (std::size_t length : {0u, 100u, 3584u, 3840u, 3900u, 7168u, 7680u, 9000u}) {
    SCOPED_TRACE(length);
    Bytes image = sample_directory_image(length);
    Outcome run = run_on(image, "n\nn\ne\n");
    std::vector<std::string> shown = screens(run.output);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(entry_numbers(shown[2]), range(45, 56));
    EXPECT_EQ(run.file, image);
  }
}

TEST(ListingTest, AnEmptyFileListsBlankFieldsOfZeroBytes) {
  // With no bytes to transfer, the record buffer keeps its initial zeros. Name and phone number
  // stand side by side, which gives the run of 24 + 14 = 38 zero bytes below.
  Outcome run = run_on({}, "e\n");
  std::string screen = screens(run.output)[0];
  std::string line = screen.substr(screen.find(" 22"), 72);
  // Built by count, since a "\0" literal would convert to an empty string.
  std::string zeros(1, '\0');
  EXPECT_EQ(line, " 22" + std::string(38, '\0') + "  " + std::string(4, '\0') + "    " + zeros + "        " + zeros +
                      "        " + zeros + "\r\n");
  EXPECT_TRUE(run.file.empty());
}

TEST(ListingTest, CommandLettersActByTheirFirstCharacterAlone) {
  struct Case {
    const char* input;
    // Leaves out the blank screen after the final clear, hence the + 1 in the comparison below.
    int screens_before_end;
    bool edits;
  };
  // A first letter of E or N in either case ends or pages; the other first characters tried here,
  // even a blank before an n, open the editor. The numbers then given (9999, 0, 57) name no entry,
  // so the screen is drawn once more and the file stays as it was.
  for (Case c :
       {Case{"exit\n", 1, false}, Case{"Eek\n", 1, false}, Case{"next\ne\n", 2, false}, Case{" n\n9999\ne\n", 2, true},
        Case{"x\n0\ne\n", 2, true}, Case{"7\n0\ne\n", 2, true}, Case{"C\n57\ne\n", 2, true}}) {
    SCOPED_TRACE(c.input);
    Outcome run = run_on(sample_directory_image(), c.input);
    EXPECT_EQ(screens(run.output).size(), static_cast<std::size_t>(c.screens_before_end + 1));
    EXPECT_EQ(run.output.find(kEntryPrompt) != std::string::npos, c.edits);
    EXPECT_EQ(run.file, sample_directory_image());
  }
}

TEST(ListingTest, AnEmptyCommandLineTakesOneMoreLineBeforeTheEditorAsks) {
  // The empty line and "ignored" are both used up as the command, then come entry 1, six empty
  // answers that keep its fields, and the e that ends the run.
  Outcome run = run_on(sample_directory_image(), "\nignored\n1\n\n\n\n\n\n\ne\n");
  std::string after_prompt = run.output.substr(run.output.find(kCommandPrompt) + kCommandPrompt.size());
  // One line feed for each of the two lines taken.
  EXPECT_EQ(after_prompt.substr(0, 2 + kEntryPrompt.size()), "\n\n" + kEntryPrompt);
  EXPECT_EQ(run.file, sample_directory_image());
}

TEST(ListingTest, TheNotFoundMessageStandsAloneOnABlankScreen) {
  test::reset_platform();
  test::RunOutcome run = test::run_whole_program("e\n");
  EXPECT_EQ(run.output, test::kNotFoundScreen);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(platform().files.empty());
  // The run ends before it asks for a command, so even the e stays unread.
  EXPECT_EQ(platform().calls.input_reads, 0);
}

TEST(ListingTest, AFileInUseByAnotherProgramIsNeitherReadNorWritten) {
  test::reset_platform();
  platform().files["tambrix.dir"] = sample_directory_image();
  platform().locked = {"tambrix.dir"};
  // The input would change entry 1 if the file could be opened, so an unchanged file shows that
  // the lock was respected.
  test::RunOutcome run = test::run_whole_program("c\n1\nX\n\n\n\n\n\ne\n");
  EXPECT_EQ(run.output, test::kInUseScreen);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(platform().files["tambrix.dir"], sample_directory_image());
  // Counts cannot be negative, so a sum of zero means that each of the three is zero.
  EXPECT_EQ(platform().calls.reads_at + platform().calls.writes_at + platform().calls.input_reads, 0);
  EXPECT_EQ(platform().open_handles, 0);
}

// The program reads input in large pieces and may take in more than the lines it uses. When it
// ends, the position must stand just past the last line consumed, so that whatever reads the same
// input next loses nothing.
TEST(EndOfRunTest, StandardInputIsLeftJustPastTheLastLineConsumed) {
  struct Case {
    const char* name;
    bool file;
    std::string input;
    // The most bytes one read hands over: 1 << 20 lets a single read take the whole input, 3 makes
    // lines straddle reads.
    std::size_t chunk;
    std::string left;
  };
  // A complete edit needs six answers after the entry number: here the name and five empty lines.
  // With one fewer, the e that follows would be taken as the stop bits.
  const std::string edit = "c\n2\nAbc\n\n\n\n\n\n";
  // The Ctrl-Z literal is split in two because a hex escape takes in all hex digits that follow:
  // "\x1aafter" would swallow the a and f of "after".
  for (const Case& c : {Case{"ended by E", true, edit + "e\nafter 1\nafter 2\n", 1 << 20, "after 1\nafter 2\n"},
                        Case{"read in small pieces", true, edit + "e\nafter\n", 3, "after\n"},
                        Case{"ended by the report", true, "c\nabc\nafter\n", 1 << 20, "after\n"},
                        Case{"a Ctrl-Z ends the input right after it", true,
                             "n\nx\x1a"
                             "after\n",
                             1 << 20, "after\n"},
                        Case{"the input's end", true, "n\n", 1 << 20, ""},
                        Case{"no file: nothing read", false, "e\nafter\n", 1 << 20, "e\nafter\n"}}) {
    SCOPED_TRACE(c.name);
    test::reset_platform();
    if (c.file) platform().files["tambrix.dir"] = sample_directory_image();
    platform().input_chunk = c.chunk;
    test::run_whole_program(c.input);
    EXPECT_EQ(platform().input.substr(platform().input_position), c.left);
  }
}

TEST(EditorTest, EachFieldTakesItsAnswerByItsRule) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // name, number, baud, parity, data, stop
    // The bytes expected in the file, padded to the field's full width. Fields not listed must
    // keep their stored bytes.
    std::vector<std::pair<Field, std::string>> changed;
  };
  // A phone number is cut to 14 characters first, then loses its trailing blanks, then is
  // right-justified. "1234567890123 5" is cut to "1234567890123 ", trimmed to 13 digits and stored
  // with one blank in front. Parity takes only a small e, o or n and stores the capital, while
  // data and stop bits store the first character as typed.
  const std::vector<Case> cases = {
      {"empty answers keep every field", {"", "", "", "", "", ""}, {}},
      {"short name is blank filled", {"Bob", "", "", "", "", ""}, {{Field::name, "Bob" + std::string(21, ' ')}}},
      {"long name is cut",
       {"abcdefghijklmnopqrstuvwxyz1234", "", "", "", "", ""},
       {{Field::name, "abcdefghijklmnopqrstuvwx"}}},
      {"blank name", {"   ", "", "", "", "", ""}, {{Field::name, std::string(24, ' ')}}},
      {"number is right-justified", {"", "55512345", "", "", "", ""}, {{Field::phone_number, "      55512345"}}},
      {"trailing blanks of a number are dropped",
       {"", "55512345   ", "", "", "", ""},
       {{Field::phone_number, "      55512345"}}},
      {"long number keeps its first 14",
       {"", "123456789012345678", "", "", "", ""},
       {{Field::phone_number, "12345678901234"}}},
      {"long number is cut, then justified",
       {"", "1234567890123 5", "", "", "", ""},
       {{Field::phone_number, " 1234567890123"}}},
      {"inner and leading blanks stay", {"", " 5 5 ", "", "", "", ""}, {{Field::phone_number, "           5 5"}}},
      {"blank number", {"", "  ", "", "", "", ""}, {{Field::phone_number, std::string(14, ' ')}}},
      {"a trailing TAB is no blank: it stays, last",
       {"Bob\t", "555\t", "30\t", "", "", ""},
       {{Field::name, "Bob\t" + std::string(20, ' ')},
        {Field::phone_number, "          555\t"},
        {Field::baud_rate, " 30\t"}}},
      {"short baud rate", {"", "", "300", "", "", ""}, {{Field::baud_rate, " 300"}}},
      {"long baud rate keeps its first 4", {"", "", "19200", "", "", ""}, {{Field::baud_rate, "1920"}}},
      {"blank baud rate", {"", "", " ", "", "", ""}, {{Field::baud_rate, "    "}}},
      {"parity e", {"", "", "", "e", "", ""}, {{Field::parity, "E"}}},
      {"parity o", {"", "", "", "o", "", ""}, {{Field::parity, "O"}}},
      {"parity n of a longer answer", {"", "", "", "nope", "", ""}, {{Field::parity, "N"}}},
      {"capital parity O is ignored", {"", "", "", "O", "", ""}, {}},
      {"capital parity E is ignored", {"", "", "", "E", "", ""}, {}},
      {"capital parity N is ignored", {"", "", "", "N", "", ""}, {}},
      {"other parity is ignored", {"", "", "", "x", "", ""}, {}},
      {"blank parity is ignored", {"", "", "", " ", "", ""}, {}},
      {"data bits as typed", {"", "", "", "", "5", ""}, {{Field::data_bits, "5"}}},
      {"first character only", {"", "", "", "", "78", "x"}, {{Field::data_bits, "7"}, {Field::stop_bits, "x"}}},
      {"a blank is stored", {"", "", "", "", " ", " "}, {{Field::data_bits, " "}, {Field::stop_bits, " "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input = "c\n3\n";
    for (const std::string& answer : c.answers) input += answer + "\n";
    input += "e\n";
    Bytes image = sample_directory_image();
    // Entry 3's parity, which the cases change: a byte no answer is, so that
    // every letter taken shows.
    image[field_offset(3, Field::parity)] = '?';
    Outcome run = run_on(image, input);
    // Starting from the whole image and laying in just the listed fields makes the comparison
    // catch a stray byte anywhere in the file.
    Bytes expected = image;
    for (const auto& [field, bytes] : c.changed) put(expected, field_offset(3, field), bytes);
    EXPECT_EQ(run.file, expected);
  }
}

TEST(EditorTest, ShowsTheCurrentValuesAndPromptsInOrder) {
  Bytes image = sample_directory_image();
  put(image, field_offset(1, Field::name), "First Entry Name        ");
  put(image, field_offset(1, Field::phone_number), "      555-0101");
  put(image, field_offset(1, Field::baud_rate), "2400");
  put(image, field_offset(1, Field::parity), "N81");  // parity, data bits, stop bits
  Outcome run = run_on(image, "c\n1\n\n\n\n\n\n\ne\n");
  // Cuts out the text from the entry prompt up to the clear that starts the redrawn screen, so the
  // six questions are compared as one string, in order.
  std::string dialogue = run.output.substr(run.output.find(kEntryPrompt));
  dialogue = dialogue.substr(0, dialogue.find(kClearHome));
  EXPECT_EQ(dialogue, kEntryPrompt + "\n" + piped_question(0, "First Entry Name        ") +
                          piped_question(1, "      555-0101") + piped_question(2, "2400") + piped_question(3, "N") +
                          piped_question(4, "8") + piped_question(5, "1"));
}

TEST(EditorTest, TheScreenOnDisplayIsDrawnAgainWithTheChange) {
  // Entry 23 is the first of the second screen. The edit must bring back that screen and not the
  // first, so four pieces result: first, second, second again, and the blank end.
  Outcome run = run_on(sample_directory_image(), "n\nc\n23\nChanged Name\n\n\n\n\n\ne\n");
  std::vector<std::string> shown = screens(run.output);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(entry_numbers(shown[2]), range(23, 44));
  // The new name is padded to 24 characters, so no part of the longer old name can remain behind
  // it.
  EXPECT_NE(shown[2].find(" 23Changed Name            "), std::string::npos);
  EXPECT_EQ(shown[1].find("Changed Name"), std::string::npos);
  // An entry of another screen changes too, though this
  // screen does not show it.
  run = run_on(sample_directory_image(), "c\n56\nLast\n\n\n\n\n\ne\n");
  EXPECT_EQ(screens(run.output)[1].find("Last"), std::string::npos);
  EXPECT_EQ(std::string(run.file.begin() + static_cast<std::ptrdiff_t>(entry_offset(56)),
                        run.file.begin() + static_cast<std::ptrdiff_t>(entry_offset(56)) + 4),
            "Last");
}

TEST(EditorTest, EntryNumbersOutsideTheDirectoryAskAndWriteNothing) {
  // 0 and 57 are the nearest numbers outside 1 to 56. The large ones guard the step from entry to
  // record: in 16 bits, 65532 + 4 would wrap to 0 and 65535 + 4 to record 3, so the entry number
  // itself has to be checked.
  for (const char* number : {"0", "57", "61", "65531", "65532", "65535"}) {
    SCOPED_TRACE(number);
    Outcome run = run_on(sample_directory_image(), std::string("c\n") + number + "\ne\n");
    // The first field's question never appears, so the number was refused before any answer was
    // asked for.
    EXPECT_EQ(run.output.find(test::kFieldQuestions[0].current), std::string::npos);
    EXPECT_EQ(screens(run.output).size(), 3u);  // the screen again, then the end
    EXPECT_EQ(run.file, sample_directory_image());
    EXPECT_EQ(platform().calls.writes_at, 0);
  }
}

TEST(EditorTest, EntriesPastTheEndOfAShortFileGrowItOnlyToTheirBlock) {
  // A 3,900-byte file: entry 27 is record 31, partly stored. Written back
  // unchanged, it still grows the file: every write-back is a whole block.
  for (const std::string name : {"New", ""}) {
    SCOPED_TRACE(name.empty() ? "unchanged" : "changed");
    Bytes image = sample_directory_image(3900);
    Outcome run = run_on(image, "c\n27\n" + name + "\n\n\n\n\n\ne\n");
    // Record 31 starts at 30 * 128 = 3840 and lies in the block from 3584 to 4095. Writing that
    // block whole brings the file to 4096 bytes and no further.
    ASSERT_EQ(run.file.size(), 4096u);
    EXPECT_EQ(Bytes(run.file.begin(), run.file.begin() + 3840), Bytes(image.begin(), image.begin() + 3840));
    Bytes record31 = record_of(run.file, 31);
    const std::string stored_name =
        name.empty() ? std::string(image.begin() + 3840, image.begin() + 3840 + 24) : name + std::string(21, ' ');
    EXPECT_EQ(std::string(record31.begin(), record31.begin() + 24), stored_name);
    // The stored part of the record keeps its bytes, the rest reads as zeros.
    EXPECT_EQ(Bytes(record31.begin() + 24, record31.begin() + 60), Bytes(image.begin() + 3840 + 24, image.end()));
    EXPECT_EQ(Bytes(record31.begin() + 60, record31.end()), Bytes(68, 0));
    // Record 32 is the rest of the same block. It had no bytes in the old file and appears as
    // zeros.
    EXPECT_EQ(record_of(run.file, 32), Bytes(kRecordSize, 0));
  }
}

TEST(ReportTest, AnswersThatCannotBeReadEndTheRunWithTheReport) {
  struct Case {
    const char* input;
    const char* message;
    const char* code;
  };
  const char* data = kDataFormat.c_str();
  const char* operation = kOperation.c_str();
  // Entry numbers run from 0 to 65535 in plain digits: a sign, a letter or 65536 gives 1118. A
  // line of 30 digits is still read and refused as too large, while 31 digits give 1117. Input
  // that ends, or meets Ctrl-Z, where a line is still needed gives 1103. An empty line makes the
  // program take one more, so a lone empty command runs into the end of the input.
  for (Case c : {Case{"c\nabc\n", data, "1118"}, Case{"c\n12abc\n", data, "1118"}, Case{"c\n-1\n", data, "1118"},
                 Case{"c\n-0\n", data, "1118"}, Case{"c\n65536\n", data, "1118"}, Case{"c\n!\n", data, "1118"},
                 Case{"c\n1234567890123456789012345678901\n", data, "1117"},
                 Case{"c\n123456789012345678901234567890\n", data, "1118"}, Case{"", operation, "1103"},
                 Case{"\x1a\n", operation, "1103"}, Case{"n\n", operation, "1103"}, Case{"c\n", operation, "1103"},
                 Case{"c\n\n\n", data, "1118"}, Case{"\n", operation, "1103"}, Case{"c\n3\n", operation, "1103"},
                 Case{"c\n3\n\n\n\n\n\n", operation, "1103"}, Case{"c\n3\nab\x1a", operation, "1103"}}) {
    SCOPED_TRACE(c.input);
    Outcome run = run_on(sample_directory_image(), c.input);
    std::string expected = report(c.message, c.code);
    // Stops here on short output, because the unsigned subtraction below would wrap around.
    ASSERT_GE(run.output.size(), expected.size());
    EXPECT_EQ(run.output.substr(run.output.size() - expected.size()), expected);
    // The report must stay readable, so no clear may follow the last command prompt.
    EXPECT_EQ(run.output.find(kClearHome, run.output.rfind(kCommandPrompt)), std::string::npos) << "cleared after";
    EXPECT_EQ(run.status, 0);
    // This also covers an answer broken off by Ctrl-Z: the "ab" typed for entry 3's name must not
    // be stored.
    EXPECT_EQ(run.file, sample_directory_image());
  }
}

TEST(ReportTest, ChangesMadeBeforeAReportStayInTheFile) {
  // Entry 21 lies in the last block the first screen reads.
  Outcome run = run_on(sample_directory_image(), "c\n2\nTwo\n\n\n\n\n\nc\n21\nTwenty-one\n\n\n\n\n\nc\nabc\n");
  EXPECT_NE(run.output.find(report(kDataFormat, "1118")), std::string::npos);
  Bytes expected = sample_directory_image();
  put(expected, entry_offset(2), "Two" + std::string(21, ' '));
  put(expected, entry_offset(21), "Twenty-one" + std::string(14, ' '));
  EXPECT_EQ(run.file, expected);
  // One flush covers both written blocks.
  EXPECT_EQ(platform().calls.syncs, 1);
}

TEST(ReportTest, AFailedWriteBackIsReportedNeverSilent) {
  struct Case {
    const char* name;
    const char* input;
    // Counts writes from 1, and 0 lets them all succeed.
    int fail_write;
    bool fail_sync;
  };
  // The flush fails at the close after E, before the screen is cleared: the
  // report takes the place of the clear, and everything before it is as ever.
  const std::string sound = run_on(sample_directory_image(), "c\n21\nX\n\n\n\n\n\ne\n").output;
  ASSERT_EQ(sound.substr(sound.size() - kClearHome.size()), kClearHome);
  const std::string flush_failed = sound.substr(0, sound.size() - kClearHome.size()) + report(kDeviceFull, "1108");
  for (Case c : {Case{"when the block is left", "c\n1\nX\n\n\n\n\n\ne\n", 1, false},
                 Case{"at the close", "c\n21\nX\n\n\n\n\n\ne\n", 1, false},
                 Case{"at the flush", "c\n21\nX\n\n\n\n\n\ne\n", 0, true},
                 Case{"after another report", "c\n21\nX\n\n\n\n\n\nc\nabc\n", 1, false}}) {
    SCOPED_TRACE(c.name);
    test::reset_platform();
    platform().files["tambrix.dir"] = sample_directory_image();
    platform().fail_write_call = c.fail_write;
    platform().fail_sync = c.fail_sync;
    test::RunOutcome run = test::run_whole_program(c.input);
    std::string expected = report(kDeviceFull, "1108");
    EXPECT_EQ(run.output.substr(run.output.size() - expected.size()), expected);
    if (c.fail_sync) {
      EXPECT_EQ(run.output, flush_failed);
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(platform().open_handles, 0);
    if (c.fail_write > 0) {
      // Nothing is read after the failure: no transfer goes on with a
      // block that did not land.
      ASSERT_GE(platform().file_writes.size(), static_cast<std::size_t>(c.fail_write));
      // Each recorded write notes how many reads came before it. If the final count of reads is
      // the same, none followed the failed write.
      const test::FileWrite& failed = platform().file_writes[static_cast<std::size_t>(c.fail_write) - 1];
      EXPECT_EQ(platform().calls.reads_at, failed.reads_before);
    }
  }
}

TEST(ReportTest, TheReportNamesTheFileAsItWasOpened) {
  test::reset_platform();
  platform().files["TAMBRIX.DIR"] = sample_directory_image();
  // The first block is read and the second fails, so the run is already listing when the report
  // comes. The comparison therefore starts at the report and skips the output before it.
  platform().fail_read_call = 2;
  test::RunOutcome run = test::run_whole_program("e\n");
  EXPECT_EQ(run.output.substr(run.output.find(test::kReportStart)),
            report("Hard data error in file TAMBRIX.DIR", "1101"));
  EXPECT_EQ(platform().files["TAMBRIX.DIR"], sample_directory_image());
}

TEST(CostTest, ListingReadsEachBlockOnceAndWritesNothing) {
  run_on(sample_directory_image(), "n\nn\ne\n");
  // The first screen needs records 5 to 26, blocks 1 to 6. The second starts at record 27, still
  // in block 6, which is held already, so it reads blocks 7 to 11. The third reads blocks 12 to
  // 14.
  EXPECT_EQ(platform().calls.reads_at, 6 + 5 + 3);
  EXPECT_EQ(platform().calls.writes_at, 0);
  EXPECT_EQ(platform().calls.syncs, 0);
  EXPECT_EQ(platform().calls.opens, 1);
  EXPECT_EQ(platform().calls.closes, 1);
  // One write per line read (the screen and its prompt in
  // one) and one at the end.
  EXPECT_EQ(platform().calls.output_writes, 3 + 1);
  EXPECT_EQ(platform().calls.input_reads, 1);
  EXPECT_GE(platform().calls.largest_input_request, kInputChunk);
}

TEST(CostTest, AnEditCostsOneWriteOfItsBlockAndOneFlush) {
  run_on(sample_directory_image(), "c\n1\nNew\n\n\n\n\n\ne\n");
  // Screen (6), the entry's block (1), the screen again (5 more).
  EXPECT_EQ(platform().calls.reads_at, 6 + 1 + 5);
  EXPECT_EQ(platform().calls.writes_at, 1);
  // Entry 1 is record 5, the first record of block 1, which starts at byte 512.
  EXPECT_EQ(test::write_offsets(), (std::vector<std::uint64_t>{512}));
  EXPECT_EQ(platform().calls.syncs, 1);
  // Nine lines are read: the command, the entry number, six answers and the final e. The last
  // write is the closing clear.
  EXPECT_EQ(platform().calls.output_writes, 9 + 1);
}

TEST(CostTest, InputArrivingInPiecesChangesNothing) {
  test::reset_platform();
  platform().files["tambrix.dir"] = sample_directory_image();
  platform().input_chunk = 1;
  // Lines end in CR LF here and in LF alone in the second run, so the comparison also shows that
  // the CR is no part of an answer. One byte per read splits each CR LF pair.
  test::RunOutcome piecewise = test::run_whole_program("c\r\n2\r\nAbc\r\n\r\n\r\n\r\n\r\n\r\nn\r\ne\r\n");
  // Copied now because run_on resets the platform and its files.
  Bytes file = platform().files["tambrix.dir"];
  Outcome whole = run_on(sample_directory_image(), "c\n2\nAbc\n\n\n\n\n\nn\ne\n");
  EXPECT_EQ(piecewise.output, whole.output);
  EXPECT_EQ(file, whole.file);
}

}  // namespace
}  // namespace tambrix
