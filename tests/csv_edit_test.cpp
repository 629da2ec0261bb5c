// The edit command's parts on their own and on the in-memory platform: the
// reader's comment lines, the text handed to the editor, the editor chosen,
// and the answers that only a terminal gives.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "converter/edit.h"
#include "csv/directory_csv.h"
#include "sample/sample_directory.h"
#include "support/csv_testing.h"
#include "support/test_platform.h"

namespace tambrix {
namespace {

using test::platform;

// Reads `text` with comment lines skipped or not, `chunk` bytes a read.
csv::Reading read_text(const std::string& text, bool comments, std::size_t chunk = 1 << 16) {
  std::size_t at = 0;
  return csv::read_csv(
      [&](char* bytes, std::size_t count) {
        const std::size_t got = std::min({count, chunk, text.size() - at});
        std::memcpy(bytes, text.data() + at, got);
        at += got;
        return static_cast<long>(got);
      },
      csv::ReadOptions{comments});
}

// Comment lines count as lines but are read only above the header, only when
// asked; one read at a time or all at once, CR LF or LF.
TEST(CsvEditTest, CommentLinesAboveTheHeaderOnly) {
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
    SCOPED_TRACE(chunk);
    const csv::Reading read = read_text("# one\r\n#\n\n# entry,name\nentry,name\n3,Owl\n", true, chunk);
    EXPECT_TRUE(read.problems.empty()) << read.problems[0].message;
    ASSERT_EQ(read.table.rows.size(), 1u);
    EXPECT_EQ(read.table.rows[0].line, 6u);
    EXPECT_EQ(read.table.rows[0].fields[1], "Owl");

    // Below the header a # line is a row like any other.
    const csv::Reading below = read_text("# one\nentry,name\n# two\n3,Owl\n", true, chunk);
    ASSERT_EQ(below.problems.size(), 1u);
    EXPECT_EQ(below.problems[0].line, 3u);
    EXPECT_EQ(below.table.rows.size(), 1u);
  }
  // Import reads them as the header.
  const csv::Reading plain = read_text("# one\nentry,name\n3,Owl\n", false);
  ASSERT_FALSE(plain.problems.empty());
  EXPECT_EQ(plain.problems[0].line, 1u);
  EXPECT_TRUE(plain.table.rows.empty());
  // A text of nothing but comments has no header.
  const csv::Reading none = read_text("# one\n# two\n", true);
  ASSERT_EQ(none.problems.size(), 1u);
  EXPECT_EQ(none.problems[0].message, "no header row");
}

TEST(CsvEditTest, TopCommentsAreCountedOff) {
  struct Case {
    std::string text, rest;
    std::size_t dropped;
  };
  const Case cases[] = {
      {"# a\n# b\nentry\n# c\n", "entry\n# c\n", 2},
      {"# a\r\n\r\n#b\rentry\n", "entry\n", 3},
      {"entry\n", "entry\n", 0},
      {"# only", "", 1},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    std::size_t dropped = 99;
    EXPECT_EQ(converter::without_top_comments(c.text, dropped), c.rest) << c.text;
    EXPECT_EQ(dropped, c.dropped) << c.text;
  }
  EXPECT_EQ(converter::line_count("a\nb\r\nc\rd"), 4u);
  EXPECT_EQ(converter::line_count("a\n"), 1u);
  EXPECT_EQ(converter::line_count(""), 0u);
}

// What the editor is given: comment lines that read as such (a name with a
// line end in it cannot break one), the problems, then the CSV.
TEST(CsvEditTest, TheTextHandedToTheEditor) {
  const std::string text = converter::edit_text("odd\nname", {"line 9: bad"}, "entry,name\n");
  std::size_t dropped = 0;
  EXPECT_EQ(converter::without_top_comments(text, dropped), "entry,name\n");
  EXPECT_EQ(dropped, converter::line_count(text) - 1);
  EXPECT_NE(text.find("odd\\x0Aname"), std::string::npos) << text;
  EXPECT_NE(text.find("\n# line 9: bad\n"), std::string::npos) << text;

  const std::string body = converter::edit_body(test::entries_of(sample_directory_image()));
  EXPECT_EQ(body.substr(0, body.find('\n')), "entry,name,phone_number,baud_rate,parity,data_bits,stop_bits");
  EXPECT_EQ(converter::line_count(body), 57u);
  EXPECT_EQ(body.find('\r'), std::string::npos);
}

TEST(CsvEditTest, TheEditorChosen) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> on_path;
    std::string chosen;
  };
  const Case cases[] = {
      {{{"VISUAL", "code --wait"}, {"EDITOR", "nano"}}, {"editor"}, "code --wait"},
      {{{"VISUAL", ""}, {"EDITOR", "emacsclient -t"}}, {"editor"}, "emacsclient -t"},
      {{{"VISUAL", ""}, {"EDITOR", ""}}, {"editor"}, "editor"},
      {{}, {}, "vi"},
  };
  for (const Case& c : cases) {
    test::reset_platform();
    for (const auto& [name, value] : c.environment) platform().environment[name] = value;
    platform().programs_on_path = c.on_path;
    EXPECT_EQ(converter::chosen_editor(), c.chosen);
  }
}

using Outcome = test::ConverterOutcome;

// Runs `edit` on the sample, with `editor` for the user's editor and
// `answers` typed at the terminal.
Outcome run_edit(const std::function<EditorRun(const std::string&, test::Bytes&)>& editor,
                 const std::vector<std::string>& answers, int temporary_error = 0) {
  test::reset_platform();
  platform().temporary_error = temporary_error;
  platform().files["tambrix.dir"] = sample_directory_image();
  platform().input_terminal = true;
  platform().environment["EDITOR"] = "vi";
  platform().editor = editor;
  platform().answers = answers;
  const Outcome outcome = test::run_converter_with({"edit"});
  EXPECT_EQ(platform().open_handles, 0);
  return outcome;
}

// Replaces the first `from` in the file by `to`.
std::function<EditorRun(const std::string&, test::Bytes&)> replacing(const std::string& from, const std::string& to,
                                                                     int* rounds = nullptr) {
  return [=](const std::string&, test::Bytes& file) {
    if (rounds != nullptr) ++*rounds;
    std::string text(file.begin(), file.end());
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    file.assign(text.begin(), text.end());
    return EditorRun{EditorEnd::exited, 0};
  };
}

// "edit" at the question runs the editor once more on the file as it was
// left; the end of the input, or a stop signal, at a question keeps it.
TEST(CsvEditTest, TheAnswersAtTheQuestion) {
  int rounds = 0;
  Outcome outcome = run_edit(replacing("3,Night Owl Terminal,", "3,Owl Board,", &rounds), {"e", "yes"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(rounds, 2);
  // The second round found the first one's edit and changed nothing more.
  EXPECT_EQ(outcome.out,
            "entry 3 name: \"Night Owl Terminal\" -> \"Owl Board\"\n"
            "entry 3 name: \"Night Owl Terminal\" -> \"Owl Board\"\n"
            "changed entry 3 in tambrix.dir\n");
  EXPECT_EQ(platform().files.count(platform().temporaries.at(0)), 0u);

  outcome = run_edit(replacing("3,Night Owl Terminal,", "3,Owl Board,"), {});
  EXPECT_EQ(outcome.status, 1);
  const std::string copy = platform().temporaries.at(0);
  EXPECT_NE(outcome.err.find("tambrix-dir-csv: no answer; nothing was changed in tambrix.dir; the edited copy is kept "
                             "as " +
                             copy + "\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(platform().files.count(copy), 1u);
  EXPECT_EQ(platform().files["tambrix.dir"], sample_directory_image());

  outcome = run_edit(
      [](const std::string& command, test::Bytes& file) {
        platform().caught_signal = 2;
        return replacing("3,Night Owl Terminal,", "3,Owl Board,")(command, file);
      },
      {"yes"});
  EXPECT_EQ(outcome.status, 128 + 2);
  EXPECT_EQ(platform().files["tambrix.dir"], sample_directory_image());
  EXPECT_EQ(platform().files.count(platform().temporaries.at(0)), 1u);
}

// A copy that cannot be made stops the edit before the editor runs.
TEST(CsvEditTest, NoTemporaryNoEditor) {
  const Outcome outcome = run_edit(replacing("x", "y"), {}, ENOSPC);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "tambrix-dir-csv: the temporary file for the editor cannot be made: " +
                             std::string(std::strerror(ENOSPC)) + "\n");
  EXPECT_TRUE(platform().editor_commands.empty());
}

}  // namespace
}  // namespace tambrix
