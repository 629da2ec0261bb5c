// The command-line room on the in-memory platform: how each word is read,
// the usage errors, and what the messages and standard output look like.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "support/test_platform.h"

namespace tambrix {
namespace {

using test::platform;

constexpr OptionSpec kOptions[] = {{"--flag"}, {"--length", true}, {"--backup", false, true}};
// Begins with the line end that closes the reason, so a usage error is exactly "prog: ", the
// reason and this.
const std::string kHint = "\nTry 'prog --help' for more information.\n";

// Reads `words` after the program's name as a program with a sub-command
// (the first operand) or without; returns each argument as "operand:X",
// "option:X", "option:X=V", "help", "version", or the usage error's reason.
std::string read_all(const std::vector<const char*>& words, bool commands = false) {
  test::reset_platform();
  start_program("prog");
  std::vector<const char*> argv = {"prog"};
  argv.insert(argv.end(), words.begin(), words.end());
  Arguments arguments = arguments_of(static_cast<int>(argv.size()), argv.data(), commands);
  std::string read;
  try {
    for (bool first = true;; first = false) {
      const Argument argument = next_argument(arguments, kOptions);
      if (argument.kind == ArgumentKind::end) break;
      if (!read.empty()) read += " ";
      switch (argument.kind) {
        case ArgumentKind::operand: read.append("operand:").append(argument.text); break;
        case ArgumentKind::option:
          // Appended piece by piece: g++ 12 at -O3 takes "literal" +
          // std::string for an overlapping copy (-Wrestrict).
          read.append("option:").append(argument.text);
          if (argument.has_value) read.append("=").append(argument.value);
          break;
        case ArgumentKind::help: read += "help"; break;
        case ArgumentKind::version: read += "version"; break;
        case ArgumentKind::end: break;
      }
      if (commands && first && argument.kind == ArgumentKind::operand) take_command(arguments);
    }
  } catch (const test::ProcessExit& exit) {
    EXPECT_EQ(exit.status, kExitUsage);
    const std::string& err = platform().error_output;
    EXPECT_EQ(err.rfind("prog: ", 0), 0u) << err;
    EXPECT_EQ(err.size() > kHint.size() ? err.substr(err.size() - kHint.size()) : "", kHint) << err;
    return "usage: " + err.substr(6, err.size() - 6 - std::min(err.size() - 6, kHint.size()));
  }
  EXPECT_EQ(platform().error_output, "");
  return read;
}

TEST(CommandLineTest, ReadsEachWordByOneRule) {
  struct Case {
    std::vector<const char*> words;
    bool commands;
    std::string read;
  };
  const Case cases[] = {
      {{}, false, ""},
      {{"a", "-", "b"}, false, "operand:a operand:- operand:b"},
      {{"./-x", ".hidden", "+x", "a-b"}, false, "operand:./-x operand:.hidden operand:+x operand:a-b"},
      {{"--flag", "a"}, false, "option:--flag operand:a"},
      {{"--length", "100", "a"}, false, "option:--length=100 operand:a"},
      {{"--length=100"}, false, "option:--length=100"},
      {{"--length="}, false, "option:--length="},
      // A value that may be left out is given only after "=".
      {{"--backup", "t"}, false, "option:--backup operand:t"},
      {{"--backup=t", "a"}, false, "option:--backup=t operand:a"},
      {{"--backup="}, false, "option:--backup="},
      {{"--backup", "--length", "1"}, false, "option:--backup option:--length=1"},
      {{"--length", "--flag"}, false, "option:--length=--flag"},
      {{"--", "--flag", "--", "-x", "--help"}, false, "operand:--flag operand:-- operand:-x operand:--help"},
      {{"--"}, false, ""},
      {{"--help"}, false, "help"},
      {{"--version"}, false, "version"},
      {{"--", "--version"}, false, "operand:--version"},
      {{"cmd", "--help"}, true, "operand:cmd help"},
      {{"cmd", "--version"}, true, "operand:cmd version"},
      {{"--help"}, true, "help"},
      // Refused: --help and --version beside anything else.
      {{"--help", "a"}, false, "usage: --help stands alone"},
      {{"a", "--help"}, false, "usage: --help stands alone"},
      {{"--version", "--help"}, false, "usage: --version stands alone"},
      {{"cmd", "--help"}, false, "usage: --help stands alone"},
      {{"--help", "cmd"}, true, "usage: --help stands alone or right after the command"},
      {{"cmd", "--version", "a"}, true, "usage: --version stands alone or right after the command"},
      {{"cmd", "--flag", "--help"}, true, "usage: --help stands alone or right after the command"},
      {{"cmd", "a", "--version"}, true, "usage: --version stands alone or right after the command"},
      {{"--help=x"}, false, "usage: option '--help' takes no value"},
      {{"--version="}, false, "usage: option '--version' takes no value"},
      // Refused: options unknown, or with a value where they take none and
      // without where they take one.
      {{"-x"}, false, "usage: unknown option '-x'"},
      {{"--fla"}, false, "usage: unknown option '--fla'"},
      {{"--flags"}, false, "usage: unknown option '--flags'"},
      {{"--FLAG"}, false, "usage: unknown option '--FLAG'"},
      {{"--hel"}, false, "usage: unknown option '--hel'"},
      {{"--versio"}, false, "usage: unknown option '--versio'"},
      {{"--helpx"}, false, "usage: unknown option '--helpx'"},
      {{"-help"}, false, "usage: unknown option '-help'"},
      {{"--flag=1"}, false, "usage: option '--flag' takes no value"},
      {{"--length"}, false, "usage: option '--length' needs a value"},
      {{"a", "--length"}, false, "usage: option '--length' needs a value"},
      {{"-\n\x1b[2J"}, false, "usage: unknown option '-\\x0A\\x1B[2J'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words) + (c.commands ? " with a command" : ""));
    EXPECT_EQ(read_all(c.words, c.commands), c.read);
  }
}

// A message gives the program's name, then the name with its control bytes
// escaped, never raw: a line end would split it and an escape sequence would
// steer the terminal.
TEST(CommandLineTest, MessagesShowNamesWithControlBytesEscaped) {
  struct Case {
    std::string name;
    std::string shown;
  };
  // Well-formed printable UTF-8 such as ü stays as it is. C2 9B is well formed too, but it encodes
  // the control character U+009B, so both its bytes are escaped; a lone E9 is not UTF-8 and is
  // escaped as well. The literal is split before "2J" because a hex escape would otherwise swallow
  // the 2 as a further digit.
  const Case cases[] = {
      {"plain.csv", "plain.csv"},
      {"", "''"},
      {"a b/ü é.csv", "a b/ü é.csv"},
      {"two\nlines.csv", "two\\x0Alines.csv"},
      {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
      {"tab\there\x7f", "tab\\x09here\\x7F"},
      {"c1\xc2\x9b"
       "2J",
       "c1\\xC2\\x9B2J"},
      {"latin1-\xe9.csv", "latin1-\\xE9.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    test::reset_platform();
    start_program("prog");
    say(c.name, "what happened");
    // The line number follows the name after a colon, as in "prog: plain.csv:12: a bad line".
    say_at(c.name, 12, "a bad line");
    say_not_found(c.name);
    say_cannot_open(c.name, EACCES);
    say_cannot_read(c.name, EISDIR);
    // Given an error number, the message ends with the system's text for it: ENOENT adds ": No
    // such file or directory".
    say(c.name, "cannot be created", ENOENT);
    // Messages pile up in error_output, so one comparison checks all six calls and their order.
    EXPECT_EQ(platform().error_output, "prog: " + c.shown + ": what happened\n" +      //
                                           "prog: " + c.shown + ":12: a bad line\n" +  //
                                           "prog: " + c.shown + ": not found\n" +      //
                                           "prog: " + c.shown + ": cannot be opened: Permission denied\n" +
                                           "prog: " + c.shown + ": cannot be read: Is a directory\n" +
                                           "prog: " + c.shown + ": cannot be created: No such file or directory\n");
    EXPECT_EQ(shown_name(c.name), c.shown);
  }
  // quoted_word puts quotes around a word with text in it as well, whereas shown_name adds them
  // for the empty name and leaves "plain.csv" bare.
  EXPECT_EQ(quoted_word(""), "''");
  EXPECT_EQ(quoted_word("a\rb"), "'a\\x0Db'");
  // A message longer than the room collected for it still arrives whole.
  test::reset_platform();
  start_program("prog");
  const std::string long_reason(10000, 'r');
  say(long_reason);
  EXPECT_EQ(platform().error_output, "prog: " + long_reason + "\n");
}

TEST(CommandLineTest, UsageErrorsSayWhyAndPointToHelp) {
  test::reset_platform();
  start_program("prog");
  try {
    usage_error("takes no arguments");
    // Reached only if usage_error comes back to its caller, which must not happen: callers rely on
    // it to end the run.
    ADD_FAILURE() << "usage_error returned";
  } catch (const test::ProcessExit& exit) {
    // The plain number fixes the status that a shell sees, where read_all compares with the
    // constant.
    EXPECT_EQ(exit.status, 2);
  }
  EXPECT_EQ(platform().error_output, "prog: takes no arguments" + kHint);
  // The error must stay off standard output, where a program reading from a pipe would take it for
  // data.
  EXPECT_EQ(platform().output, "");
}

// Standard output: written, failed with a message, closed at the start, or
// left by its reader, after which the run goes on quietly and writes no more.
TEST(CommandLineTest, StandardOutputFailsWithOneMessageUnlessItsReaderHasGone) {
  // `error` and `closed` set up the platform; `written` is what write_output must return both
  // times, and `err` what the first call must leave on standard error.
  struct Case {
    int error;
    bool closed;
    bool written;
    std::string err;
  };
  const Case cases[] = {
      // First, so that a run started afresh shows that it writes again.
      {EPIPE, false, true, ""},
      {0, false, true, ""},
      {ENOSPC, false, false, "prog: standard output: write error: No space left on device\n"},
      {EIO, false, false, "prog: standard output: write error: Input/output error\n"},
      {0, true, false, "prog: standard output: write error: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    test::reset_platform();
    // These settings come after the reset, which would undo them, and before start_program, so
    // that the output is already closed when the program starts.
    platform().output_error = c.error;
    platform().output_closed = c.closed;
    start_program("prog");
    EXPECT_EQ(write_output("one\n"), c.written);
    EXPECT_EQ(platform().error_output, c.err);
    // Counted after the first write, so that the check below sees the second one alone.
    const int writes = platform().calls.output_writes;
    EXPECT_EQ(write_output("two\n"), c.written);
    // After EPIPE, or with output closed from the start, the second call must not reach the
    // platform, so the count stays. After ENOSPC or EIO it tries again and the count goes up by 1.
    // With EPIPE both calls still return true, so a caller carries on as if the text had been
    // written.
    EXPECT_EQ(platform().calls.output_writes, writes + (c.error == EPIPE || c.closed ? 0 : 1));
  }
}

TEST(CommandLineTest, HelpAndVersionAnswerOnStandardOutput) {
  test::reset_platform();
  start_program("prog");
  // The result is the program's exit status. For help the given text is written as it stands; for
  // version that text is ignored and the name and version are written instead.
  EXPECT_EQ(answer(ArgumentKind::help, "Usage: prog\n"), 0);
  EXPECT_EQ(answer(ArgumentKind::version, "Usage: prog\n"), 0);
  EXPECT_EQ(platform().output, std::string("Usage: prog\nprog ") + TAMBRIX_VERSION + "\n");
  // The failure is switched on after two good answers, so the same call that returned 0 must now
  // return 1 and leave one message.
  platform().output_error = ENOSPC;
  EXPECT_EQ(answer(ArgumentKind::help, "Usage: prog\n"), 1);
  EXPECT_EQ(platform().error_output, "prog: standard output: write error: No space left on device\n");
}

}  // namespace
}  // namespace tambrix
