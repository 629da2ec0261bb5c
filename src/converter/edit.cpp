// tambrix-dir-csv edit: the entries written to a private temporary file,
// opened in the user's editor, read back and checked as import checks a CSV,
// and stored as import stores it once the user says so. No lock is held
// while the editor runs; the directory's stamp, taken before, tells at the
// write whether someone changed it meanwhile. What the user typed is never
// lost: the copy stays until its changes are stored or the user throws it
// away, and every message that leaves it names it.
#include "converter/edit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/command_line.h"
#include "platform/platform.h"

namespace tambrix::converter {

namespace {

constexpr char kCopyPrefix[] = "tambrix-dir-", kCopySuffix[] = ".csv";
// Room for the copy's path: $TMPDIR may be long.
constexpr std::size_t kCopyPathCapacity = 4096;
// More than any text of 56 rows comes near: past it the text is refused
// unread, so that memory stays bounded whatever the editor left.
constexpr std::size_t kEditedTextLimit = std::size_t{1} << 20;
// The longest answer to a question that is looked at.
constexpr std::size_t kAnswerCapacity = 64;

struct Session {
  ImportTarget target;  // the directory file, its entries and stamp as read before the edit
  std::string editor;   // the command that runs the user's editor
  std::string copy;     // the path of the private temporary, "" before it exists
  std::string written;  // what the program last wrote into it
};

std::string copy_named(const Session& session) { return "the edited copy is kept as " + shown_name(session.copy); }

// Says that nothing was stored, why, and where the copy is; ends the process
// by the stop signal if one came. Returns the exit status.
int keep_copy(const Session& session, const std::string& why) {
  const int signal = os_caught_stop_signal();
  say((signal != 0 ? std::string("interrupted by ") + os_signal_name(signal) : why) + "; nothing was changed in " +
      shown_name(session.target.directory.shown) + "; " + copy_named(session));
  if (signal != 0) os_end_by_signal(signal);
  return kExitProblem;
}

// The copy goes: its changes are stored, or the user did without them.
void remove_copy(Session& session) {
  os_remove(session.copy.c_str());
  session.copy.clear();
}

// Writes `text` into the copy, made anew when there is none yet. Returns
// false after saying why not.
bool write_copy(Session& session, const std::string& text) {
  int handle = -1;
  if (session.copy.empty()) {
    char path[kCopyPathCapacity];
    handle = os_create_private_temporary(kCopyPrefix, kCopySuffix, path, sizeof path);
    if (handle < 0) {
      say(std::string("the temporary file for the editor cannot be made: ") + std::strerror(errno));
      return false;
    }
    session.copy = path;
  } else {
    handle = os_rewrite_private_temporary(session.copy.c_str());
    if (handle < 0) {
      say(session.copy, "cannot be written again", errno);
      return false;
    }
  }
  const int error = os_write_all(handle, text.data(), text.size());
  const int closed = os_close_written(handle);
  if (error != 0 || closed != 0) {
    say(session.copy, "cannot be written", error != 0 ? error : closed);
    return false;
  }
  session.written = text;
  return true;
}

// Reads the copy back, refusing a text past kEditedTextLimit. Returns false
// after saying why not.
bool read_copy(const Session& session, std::string& text) {
  const int handle = os_open_for_reading(session.copy.c_str());
  if (handle < 0) {
    say_cannot_open(session.copy, errno);
    return false;
  }
  text.clear();
  char chunk[csv::kInputChunkSize / 16];
  long got = 0;
  while (text.size() <= kEditedTextLimit && (got = os_read(handle, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  const int why = errno;
  os_close(handle);
  if (got < 0) {
    say_cannot_read(session.copy, why);
    return false;
  }
  if (text.size() > kEditedTextLimit) {
    say(session.copy, "longer than " + std::to_string(kEditedTextLimit) + " bytes, far more than 56 entries take");
    return false;
  }
  return true;
}

// Runs the editor on the copy. Returns true when it exited with status 0 and
// no stop signal came; otherwise says why, keeping the copy.
bool run_editor(const Session& session, int& status) {
  const EditorRun run = os_run_editor(session.editor.c_str(), session.copy.c_str());
  const std::string editor = "the editor " + quoted_word(session.editor);
  if (run.end == EditorEnd::exited && run.code == 0 && os_caught_stop_signal() == 0) return true;
  if (run.end == EditorEnd::exited) {
    status = keep_copy(session, editor + " ended with exit status " + std::to_string(run.code));
  } else if (run.end == EditorEnd::killed) {
    status = keep_copy(session, editor + " was killed by " + os_signal_name(run.code));
  } else if (run.end == EditorEnd::not_started) {
    status = keep_copy(session, editor + " cannot be started: " + std::strerror(run.code));
  } else {
    status = keep_copy(session, "the wait for " + editor + " was given up");
  }
  return false;
}

enum class Answer : std::uint8_t { yes, no, edit, none };

// Asks `question` on the terminal until an answer of `allowed` comes; none
// at the end of the input (or on a stop signal, which os_caught_stop_signal
// then tells).
Answer ask(const std::string& question, std::initializer_list<std::pair<std::string_view, Answer>> allowed) {
  for (;;) {
    os_write_error(question.data(), question.size());
    char bytes[kAnswerCapacity];
    const long length = os_read_answer(bytes, sizeof bytes);
    if (length < 0) {
      os_write_error("\n", 1);
      return Answer::none;
    }
    std::string_view typed(bytes, static_cast<std::size_t>(length));
    if (!typed.empty() && typed.back() == '\r') typed.remove_suffix(1);
    for (const auto& [word, meaning] : allowed) {
      if (typed == word || (typed.size() == 1 && typed[0] == word[0])) return meaning;
    }
  }
}

// The problems `report` tells as comment lines for the next round: their
// line numbers moved by as many lines as the comments above them grow.
std::vector<std::string> problem_lines(const csv::ProblemReport& report, std::size_t dropped, std::size_t added) {
  std::vector<std::string> lines;
  for (const csv::Problem& problem : report.listed) {
    const std::size_t line = problem.line > dropped ? problem.line - dropped + added : problem.line;
    lines.push_back("line " + std::to_string(line) + ": " + problem.message);
  }
  if (report.more_lines != 0) lines.push_back(more_lines_with_problems(report.more_lines));
  return lines;
}

// Writes the text back with the problems at its top, for the next round.
// Returns false after saying why not.
bool write_problems(Session& session, const std::string& edited, const csv::Reading& reading, const csv::Plan& plan) {
  std::size_t dropped = 0;
  const std::string body = without_top_comments(edited, dropped);
  const csv::ProblemReport report = plan_problems(reading, plan);
  const std::vector<std::string> unmoved = problem_lines(report, dropped, 0);
  // The header grows by the problems' own lines: counted with them in place.
  const std::size_t added = line_count(edit_text(session.target.directory.shown, unmoved, ""));
  return write_copy(session, edit_text(session.target.directory.shown, problem_lines(report, dropped, added), body));
}

// Stores the plan as import does, under the lock, unless the directory
// changed since it was read. Returns the exit status.
int store(Session& session, const csv::Plan& plan, const ImportFlags& flags) {
  if (os_caught_stop_signal() != 0) return keep_copy(session, "interrupted");
  ImportTarget& target = session.target;
  const EntriesRead before = target.read;
  if (!read_target(target, false)) {
    close_target(target);
    return keep_copy(session, "the changes cannot be stored");
  }
  if (!before.stamped || !target.read.stamped || !(target.read.stamp == before.stamp) ||
      target.read.entries != before.entries) {
    close_target(target);
    return keep_copy(session,
                     shown_name(target.directory.shown) + " was changed by another program while the editor ran");
  }
  const int status = write_plan(target, plan, flags);
  close_target(target);
  if (status != 0) return keep_copy(session, "the changes may not all be stored");
  remove_copy(session);
  return status;
}

// The directory's entries and stamp, read before the edit: for writing
// unless a dry run, so that a file that cannot be changed is told before
// the user types. Returns false after saying why not.
bool read_before(Session& session, bool dry_run) {
  ImportTarget& target = session.target;
  const bool read = read_target(target, dry_run);
  if (read && dry_run) {
    FileStamp taken;
    if (file_stamp(target.directory.file, taken)) {
      target.read.stamped = true;
      target.read.stamp = taken;
    }
  }
  close_target(target);
  return read;
}

// Reads the edited text as import reads a CSV, past the comment lines.
csv::Reading read_edited(const std::string& edited) {
  std::size_t at = 0;
  return csv::read_csv(
      [&](char* bytes, std::size_t count) {
        const std::size_t got = std::min(count, edited.size() - at);
        std::memcpy(bytes, edited.data() + at, got);
        at += got;
        return static_cast<long>(got);
      },
      csv::ReadOptions{true});
}

int nothing_changed(Session& session) {
  remove_copy(session);
  return write_output("nothing changed in " + shown_name(session.target.directory.shown) + "\n") ? 0 : kExitProblem;
}

}  // namespace

int run_edit(const std::optional<std::string>& given, const EditFlags& flags) {
  if (!flags.yes && !os_input_is_terminal()) {
    usage_error(
        "edit asks on the terminal, and standard input is none: give --yes to store without asking, or "
        "change the entries with import");
  }
  Session session;
  session.target.directory = name_directory(given);
  if (!read_before(session, flags.import.dry_run)) return kExitProblem;
  session.editor = chosen_editor();
  os_catch_stop_signals();
  const std::string& shown = session.target.directory.shown;
  if (!write_copy(session, edit_text(shown, {}, edit_body(session.target.read.entries)))) {
    if (!session.copy.empty()) remove_copy(session);
    return kExitProblem;
  }
  for (bool first = true;; first = false) {
    int status = kExitProblem;
    if (!run_editor(session, status)) return status;
    std::string edited;
    if (!read_copy(session, edited)) return keep_copy(session, "the edit cannot be read");
    if (first && edited == session.written) return nothing_changed(session);
    const csv::Reading reading = read_edited(edited);
    const csv::Plan plan = plan_changes(reading, session.target, flags.import);
    if (!report_plan(session.copy, reading, plan)) {
      if (flags.yes) return keep_copy(session, "the edit has problems");
      const Answer again = ask("Edit again (yes), or give up (no)? ", {{"yes", Answer::yes}, {"no", Answer::no}});
      if (again != Answer::yes) return keep_copy(session, again == Answer::none ? "no answer" : "given up");
      if (!write_problems(session, edited, reading, plan)) return keep_copy(session, "the problems cannot be added");
      continue;
    }
    if (plan.changes.empty()) return nothing_changed(session);
    if (!list_changes(session.target, plan)) return keep_copy(session, "the changes cannot be listed");
    if (flags.import.dry_run) {
      say("--dry-run: nothing was stored; " + copy_named(session));
      return 0;
    }
    const Answer answer = flags.yes ? Answer::yes
                                    : ask("Store these changes in " + shown_name(shown) + "? (yes, no, or edit again) ",
                                          {{"yes", Answer::yes}, {"no", Answer::no}, {"edit", Answer::edit}});
    if (answer == Answer::yes) return store(session, plan, flags.import);
    if (answer == Answer::none) return keep_copy(session, "no answer");
    if (answer == Answer::no) {
      remove_copy(session);
      return write_output("nothing changed in " + shown_name(shown) + "; the edit was thrown away\n") ? 0
                                                                                                      : kExitProblem;
    }
  }
}

}  // namespace tambrix::converter
