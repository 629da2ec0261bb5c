/* tambrix-bench-pty PROGRAM [ARG...]
 *
 * Runs PROGRAM on a terminal of its own: a new pseudo-terminal, 80 by 25,
 * in the settings a fresh one has (line mode, echo), is its standard input
 * and output and its controlling terminal; standard error stays as it is.
 * What arrives on our standard input is typed into the terminal as it comes;
 * when it ends, a Ctrl-D is typed, as a user would end the input. Everything
 * the terminal shows (the echo of the typing too) is copied to our standard
 * output. Exits with the program's status, or 128 + the signal that ended
 * it; 125 if the terminal could not be set up.
 *
 * So a session can be played on a terminal exactly as on a pipe:
 *   tambrix-bench-pty tambrix-dir <session.input >screen-bytes */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

enum { kChunk = 4096 };

static void fail(const char* what) {
  fprintf(stderr, "tambrix-bench-pty: %s: %s\n", what, strerror(errno));
  exit(125);
}

/* Writes all of `bytes` to `fd`, which blocks; returns 0 on failure. */
static int write_all(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t put = write(fd, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return 0;
    bytes += put;
    count -= (size_t)put;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("cannot open a pseudo-terminal");
  const char* slave_name = ptsname(master);
  if (slave_name == NULL) fail("no name for the pseudo-terminal");
  struct winsize size = {.ws_row = 25, .ws_col = 80};

  pid_t child = fork();
  if (child < 0) fail("cannot fork");
  if (child == 0) {
    int slave = -1;
    if (setsid() < 0 || (slave = open(slave_name, O_RDWR)) < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 ||
        ioctl(slave, TIOCSWINSZ, &size) != 0 || dup2(slave, STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0) {
      _exit(125);
    }
    if (slave > STDOUT_FILENO) close(slave);
    execvp(argv[1], argv + 1);
    fprintf(stderr, "tambrix-bench-pty: cannot run %s: %s\n", argv[1], strerror(errno));
    _exit(127);
  }

  /* The master never blocks, so typing and showing cannot wait on each other. */
  if (fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0) fail("cannot set up the terminal");
  static char typed[kChunk], shown[kChunk];
  size_t typed_length = 0, typed_at = 0;
  int input_open = 1;
  for (;;) {
    if (input_open && typed_at == typed_length) {
      ssize_t got = read(STDIN_FILENO, typed, sizeof typed);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        input_open = 0;
        /* The end of the input, as a user types it: Ctrl-D. */
        typed[0] = 4;
        typed_length = 1;
      } else {
        typed_length = (size_t)got;
      }
      typed_at = 0;
    }
    struct pollfd ready = {master, POLLIN, 0};
    if (typed_at < typed_length) ready.events |= POLLOUT;
    if (poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = read(master, shown, sizeof shown);
      if (got > 0) {
        if (!write_all(STDOUT_FILENO, shown, (size_t)got)) fail("cannot write the screen bytes");
        continue;
      }
      /* EIO: every process of the terminal has closed it. */
      if (got < 0 && errno != EAGAIN && errno != EINTR) break;
      if (got == 0) break;
    }
    if ((ready.revents & POLLOUT) && typed_at < typed_length) {
      ssize_t put = write(master, typed + typed_at, typed_length - typed_at);
      if (put > 0) {
        typed_at += (size_t)put;
      } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
        typed_at = typed_length; /* nobody reads the terminal any more */
      }
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  close(master);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
