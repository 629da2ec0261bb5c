#include "command_line/command_line.h"

#include <cerrno>
#include <cstring>

#include "charset/charset.h"
#include "platform/platform.h"

namespace tambrix {

namespace {

// Borrowed from start_program's caller, so the string must outlive every message.
const char* program_name = "";
bool reader_gone = false;  // standard output's reader has gone: nothing more is written there

// The directory file guarded: the name in the current folder, and the
// operand that names another (nullptr: none).
const char* guarded_name = nullptr;
const char* guarded_operand = nullptr;
// The standard streams found to be a guarded file: no message goes there.
StreamsOnFile kept_off;

// One message for standard error, collected so that it goes out in one write
// (a longer one in several).
struct Message {
  char bytes[4096];
  std::size_t used = 0;
  bool to_output = false;  // for standard output instead

  void add(std::string_view text) {
    for (char c : text) add(c);
  }
  void add(char c) {
    if (used == sizeof bytes) send();
    bytes[used++] = c;
  }
  void add_number(std::size_t value) {
    char digits[kMostDecimalDigits];
    char* const end = digits + sizeof digits;
    for (const char* digit = decimal_digits_before(end, value); digit != end; ++digit) add(*digit);
  }
  // A word of the command line or a name, its control bytes escaped.
  void add_shown(std::string_view text) {
    ShownText shown = shown_text_of(text.data(), text.size());
    char piece[kShownPieceSize];
    while (const std::size_t length = next_shown_piece(shown, piece)) add(std::string_view(piece, length));
  }
  void add_name(std::string_view name) {
    if (name.empty()) {
      add("''");
    } else {
      add_shown(name);
    }
  }
  void start() {
    add(program_name);
    add(": ");
  }
  void send() {
    const bool output = to_output || kept_off.error;
    if (output && !kept_off.output) {
      os_write_output(bytes, used);
    } else if (!output) {
      os_write_error(bytes, used);
    }
    used = 0;
  }
  // "PROGRAM: NAME: REASON" as one line, sent.
  void send_line(std::string_view name, std::string_view reason) {
    start();
    add_name(name);
    add(": ");
    add(reason);
    add('\n');
    send();
  }
};

}  // namespace

void say(std::string_view name, std::string_view what, int error) {
  Message message;
  message.start();
  message.add_name(name);
  message.add(": ");
  message.add(what);
  message.add(": ");
  message.add(std::strerror(error));
  message.add('\n');
  message.send();
}

namespace {

// A usage error about the word `word`: "PROGRAM: BEFORE 'WORD'AFTER".
[[noreturn]] void usage_error_about(std::string_view before, std::string_view word, std::string_view after) {
  Message message;
  message.add(before);
  message.add('\'');
  message.add_shown(word);
  message.add('\'');
  message.add(after);
  // The Message serves only as a buffer here; the view into it stays valid because usage_error
  // does not return.
  usage_error(std::string_view(message.bytes, message.used));
}

}  // namespace

void start_program(const char* name) {
  program_name = name;
  reader_gone = false;
  guarded_name = guarded_operand = nullptr;
  kept_off = {};
}

Arguments arguments_of(int argc, const char* const* argv, bool commands) {
  Arguments arguments;
  arguments.count = argc;
  arguments.words = argv;
  arguments.commands = commands;
  return arguments;
}

Argument next_argument(Arguments& arguments, std::span<const OptionSpec> options) {
  Argument argument;
  if (arguments.next >= arguments.count) return argument;
  const int place = arguments.next++;
  const std::string_view word = arguments.words[place];
  if (arguments.options_ended || word.size() < 2 || word[0] != '-') {
    argument.kind = ArgumentKind::operand;
    argument.text = word;
    return argument;
  }
  if (word == "--") {
    arguments.options_ended = true;
    return next_argument(arguments, options);
  }
  const std::size_t equals = word.find('=');
  // Taken apart without substr, whose exception would bring the C++
  // runtime into the editor.
  const bool has_value = equals != std::string_view::npos;
  const std::string_view name(word.data(), has_value ? equals : word.size());
  const bool help = name == "--help";
  if (help || name == "--version") {
    if (has_value) usage_error_about("option ", name, " takes no value");
    if (place != arguments.help_place || place + 1 != arguments.count) {
      usage_error(arguments.commands ? (help ? "--help stands alone or right after the command"
                                             : "--version stands alone or right after the command")
                                     : (help ? "--help stands alone" : "--version stands alone"));
    }
    argument.kind = help ? ArgumentKind::help : ArgumentKind::version;
    return argument;
  }
  for (const OptionSpec& option : options) {
    if (option.name != name) continue;
    argument.kind = ArgumentKind::option;
    argument.text = option.name;
    argument.has_value = has_value;
    if (!option.takes_value && !option.value_optional) {
      if (has_value) usage_error_about("option ", name, " takes no value");
    } else if (has_value) {
      argument.value = std::string_view(word.data() + equals + 1, word.size() - equals - 1);
    } else if (!option.value_optional) {
      if (arguments.next >= arguments.count) usage_error_about("option ", name, " needs a value");
      argument.value = arguments.words[arguments.next++];
      argument.has_value = true;
    }
    return argument;
  }
  usage_error_about("unknown option ", word, "");
}

// Call right after the command word was read: with the command at place 1, `next` is 2, so
// "--help" passes at place 2 if count is 3.
void take_command(Arguments& arguments) { arguments.help_place = arguments.next; }

void guard_directory_file(const char* name) { guarded_name = name; }

void guard_directory_operand(const Arguments& arguments, std::span<const OptionSpec> options, int place) {
  // As next_argument reads them, but for the options it would refuse.
  bool ended = arguments.options_ended;
  for (int at = arguments.next; at < arguments.count; ++at) {
    const std::string_view word = arguments.words[at];
    if (!ended && word == "--") {
      ended = true;
    } else if (ended || word.size() < 2 || word[0] != '-') {
      if (place-- == 0) {
        guarded_operand = arguments.words[at];
        return;
      }
    } else {
      for (const OptionSpec& option : options) {
        if (option.name == word && option.takes_value && !option.value_optional) ++at;  // its value
      }
    }
  }
}

namespace {

// A guarded directory file, found.
struct GuardedFile {
  FileStamp stamp;
  char name[256] = {};  // the name found in its folder
};

// Finds the guarded name in `folder` as the editor's open does: that very
// name, or where no entry has it, the name that equals it ignoring case.
bool find_in(int folder, GuardedFile& file) {
  const std::string_view name = guarded_name;
  if (name.size() >= sizeof file.name) return false;
  std::memcpy(file.name, name.data(), name.size());
  int found = os_name_stamp(file.name, file.stamp, folder);
  if (found == kNoSuchFile && os_find_name_ignoring_case(guarded_name, file.name, sizeof file.name, folder)) {
    found = os_name_stamp(file.name, file.stamp, folder);
  }
  return found == 0;
}

// Finds the file the operand names: the path itself, or in a folder the
// guarded name.
bool find_operand(GuardedFile& file) {
  if (!os_is_folder(guarded_operand)) return os_name_stamp(guarded_operand, file.stamp) == 0;
  const int folder = os_open_folder(guarded_operand);
  if (folder == -1) return false;
  const bool found = find_in(folder, file);
  os_close(folder);
  return found;
}

// Which standard streams are a regular file that is a guarded directory
// file, `file` the default one when standard output is it; it is looked for
// only when a stream is a regular file at all.
StreamsOnFile streams_on_guarded(GuardedFile& file) {
  StreamsOnFile on;
  if (guarded_name == nullptr || (!os_output_is_file() && !os_error_is_file())) return on;
  for (int which = 0; which < 2; ++which) {
    GuardedFile candidate;
    const bool found =
        which == 0 ? find_in(kCurrentFolder, candidate) : guarded_operand != nullptr && find_operand(candidate);
    if (!found) continue;
    const StreamsOnFile here = streams_on_file(candidate.stamp);
    if (which == 0) file = candidate;
    on.output = on.output || here.output;
    on.error = on.error || here.error;
  }
  return on;
}

// ": is STREAM too; ..." after the file's name, as one line, sent where the
// file is not.
void end_stream_refusal(Message& message, StreamsOnFile on, const FileStamp& file) {
  const std::string_view stream = on.output ? "standard output" : "standard error";
  message.add(": is ");
  message.add(stream);
  // Only a stream not opened for appending can have been emptied by the shell.
  if (file.size == 0 && !(on.output ? os_output_appends() : os_error_appends())) {
    message.add(" too, and empty: the shell emptied it when the command line redirected ");
    message.add(stream);
    message.add(" into it; nothing was written, and only a backup of it can bring its entries back\n");
  } else {
    message.add(" too; nothing was written\n");
  }
  message.send();
}

// Keeps every message off the standard streams that are a guarded file;
// with `refuse_output`, returns whether standard output is one, and then
// says so on standard error, if that is not one too.
bool keep_off_guarded_files(bool refuse_output) {
  GuardedFile file;
  kept_off = streams_on_guarded(file);
  if (!refuse_output || !kept_off.output) return false;
  // --help and --version stand alone: there is no operand then, and the
  // file is the default one.
  Message message;
  message.start();
  message.add_shown(file.name);
  end_stream_refusal(message, {true, false}, file.stamp);
  return true;
}

}  // namespace

int answer(ArgumentKind request, std::string_view help) {
  if (keep_off_guarded_files(true)) return kExitProblem;
  if (request == ArgumentKind::help) return write_output(help) ? kExitDone : kExitProblem;
  Message version;
  version.add(program_name);
  version.add(' ');
  version.add(TAMBRIX_VERSION);
  version.add('\n');
  return write_output(std::string_view(version.bytes, version.used)) ? kExitDone : kExitProblem;
}

void usage_error(std::string_view reason) {
  keep_off_guarded_files(false);
  Message message;
  message.start();
  message.add(reason);
  message.add("\nTry '");
  message.add(program_name);
  message.add(" --help' for more information.\n");
  message.send();
  os_exit(kExitUsage);
}

void say(std::string_view name, std::string_view reason) {
  Message message;
  message.send_line(name, reason);
}

void say_at(std::string_view name, std::size_t line, std::string_view reason) {
  Message message;
  message.start();
  message.add_name(name);
  message.add(':');
  message.add_number(line);
  message.add(": ");
  message.add(reason);
  message.add('\n');
  message.send();
}

void say(std::string_view reason) {
  Message message;
  message.start();
  message.add(reason);
  message.add('\n');
  message.send();
}

void say_not_found(std::string_view name) { say(name, "not found"); }
void say_cannot_open(std::string_view name, int error) { say(name, "cannot be opened", error); }
void say_cannot_read(std::string_view name, int error) { say(name, "cannot be read", error); }

bool write_output(std::string_view text) {
  if (reader_gone) return true;
  return output_written(os_output_was_closed() ? EBADF : os_write_output(text.data(), text.size()));
}

bool output_written(int error) {
  if (os_output_was_closed()) error = EBADF;
  if (error == 0) return true;
  if (error == EPIPE) {
    reader_gone = true;
    return true;
  }
  say("standard output", "write error", error);
  return false;
}

StreamsOnFile streams_on_file(const FileStamp& stamp) {
  const auto same = [&stamp](const FileStamp& stream) {
    return stream.device == stamp.device && stream.inode == stamp.inode;
  };
  StreamsOnFile on;
  FileStamp stream;
  on.output = os_output_stamp(stream) && same(stream);
  on.error = os_error_stamp(stream) && same(stream);
  return on;
}

void say_beside_file(StreamsOnFile on, std::string_view name, std::string_view reason) {
  if (on.output && on.error) return;
  Message message;
  message.to_output = on.error;
  message.send_line(name, reason);
}

bool refuse_streams_on_file(std::string_view name, const FileStamp& file) {
  const StreamsOnFile on = streams_on_file(file);
  if (!on.output && !on.error) return false;
  if (on.output && on.error) return true;
  Message message;
  message.to_output = on.error;
  message.start();
  message.add_name(name);
  end_stream_refusal(message, on, file);
  return true;
}

}  // namespace tambrix
