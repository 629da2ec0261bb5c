// The system calls behind the converter's edit command: the private
// temporary file, the user's editor run through the shell and waited for, the
// stop signals caught meanwhile, and the answer read from the terminal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

extern char** environ;

namespace tambrix {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t first_caught = 0;
volatile sig_atomic_t caught_count = 0;

void record_signal(int signal) {
  if (first_caught == 0) first_caught = signal;
  caught_count = caught_count + 1;
}

constexpr mode_t kPrivateMode = S_IRUSR | S_IWUSR;

// Bytes that make the shell read a command as more than one program and its
// arguments; without them the shell may hand its place to the editor (exec),
// so that a signal passed on reaches the editor itself.
constexpr char kShellControl[] = ";&|<>()$`\\\n*?[#~=%{}";

}  // namespace

const char* os_environment(const char* name) { return std::getenv(name); }

bool os_program_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) return false;
  for (const char* start = path;; ++start) {
    const char* end = std::strchr(start, ':');
    const std::string folder(start, end == nullptr ? std::strlen(start) : static_cast<std::size_t>(end - start));
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    struct stat status;
    if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    if (end == nullptr) return false;
    start = end;
  }
}

int os_create_private_temporary(const char* prefix, const char* suffix, char* name, std::size_t capacity) {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  std::string path = std::string(folder) + (folder[std::strlen(folder) - 1] == '/' ? "" : "/") + prefix + "XXXXXX";
  const std::size_t suffix_length = std::strlen(suffix);
  path += suffix;
  if (path.size() >= capacity) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int handle;
  do {
    handle = mkostemps(path.data(), static_cast<int>(suffix_length), O_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return -1;
  // mkstemp makes it 0600 already; said once more, so that no umask or
  // inherited bit of the folder can leave it readable to others.
  if (fchmod(handle, kPrivateMode) != 0) {
    const int why = errno;
    unlink(path.c_str());
    close(handle);
    errno = why;
    return -1;
  }
  if (handle <= STDERR_FILENO) {
    // Never standard input, output or error: os_start keeps them open.
    unlink(path.c_str());
    close(handle);
    errno = EBADF;
    return -1;
  }
  std::memcpy(name, path.c_str(), path.size() + 1);
  return handle;
}

int os_rewrite_private_temporary(const char* name) {
  int handle;
  do {
    handle = ::open(name, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return -1;
  struct stat status;
  int why = 0;
  if (fstat(handle, &status) != 0) {
    why = errno;
  } else if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    why = EPERM;
  } else if (fchmod(handle, kPrivateMode) != 0 || ftruncate(handle, 0) != 0) {
    why = errno;
  }
  if (why == 0) return handle;
  close(handle);
  errno = why;
  return -1;
}

void os_catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = record_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the wait for the editor and the read of an answer must
  // come back when one arrives.
  action.sa_flags = 0;
  for (const int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

int os_caught_stop_signal() { return first_caught; }

const char* os_signal_name(int signal) {
  static thread_local char name[24];
  const char* abbreviation = sigabbrev_np(signal);
  if (abbreviation == nullptr) {
    std::snprintf(name, sizeof name, "signal %d", signal);
  } else {
    std::snprintf(name, sizeof name, "SIG%s", abbreviation);
  }
  return name;
}

void os_end_by_signal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);
}

EditorRun os_run_editor(const char* command, const char* file) {
  const bool plain = std::strpbrk(command, kShellControl) == nullptr;
  std::string script = std::string(plain ? "exec " : "") + command + " \"$@\"";
  char shell[] = "sh", option[] = "-c";
  std::string name = command, argument = file;
  char* const argv[] = {shell, option, script.data(), name.data(), argument.data(), nullptr};

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigfillset(&defaults);
  sigemptyset(&none);
  // What os_start ignores and the stop signals caught here go back to their
  // default for the editor; nothing is blocked for it.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return {EditorEnd::not_started, spawned};

  const sig_atomic_t count_before = caught_count;
  bool passed_on = false;
  for (;;) {
    if (caught_count - count_before >= 2) return {EditorEnd::abandoned, first_caught};
    if (first_caught != 0 && !passed_on) {
      passed_on = true;
      if (first_caught != SIGINT) kill(child, first_caught);
    }
    int status = 0;
    const pid_t ended = waitpid(child, &status, 0);
    if (ended == child) {
      if (WIFSIGNALED(status)) return {EditorEnd::killed, WTERMSIG(status)};
      return {EditorEnd::exited, WEXITSTATUS(status)};
    }
    if (ended < 0 && errno != EINTR) return {EditorEnd::abandoned, first_caught};
  }
}

long os_read_answer(char* answer, std::size_t capacity) {
  std::size_t length = 0;
  for (;;) {
    if (first_caught != 0) return -2;
    char byte;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    if (byte == '\n') return static_cast<long>(length);
    if (length < capacity) answer[length++] = byte;
  }
}

}  // namespace tambrix
