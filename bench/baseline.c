/* The least a run of the scripted session can cost on this machine: the
 * system calls tambrix-dir makes on the directory file and on fds 0 and 1,
 * in the same order, with the same sizes, offsets and output bytes, and
 * nothing around them. replay_script.h is recorded from a run of tambrix-dir
 * at build time (bench/record-replay).
 *
 * Each call's result is compared with the recorded one, so a baseline that
 * no longer matches the program's run ends with status 1 instead of timing
 * something else. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <unistd.h>

enum replay_kind {
  STEP_OPEN,
  STEP_FILE_READ,
  STEP_FILE_WRITE,
  STEP_FILE_SYNC,
  STEP_FILE_CLOSE,
  STEP_INPUT_READ,
  STEP_OUTPUT_WRITE
};

struct replay_step {
  enum replay_kind kind;
  unsigned long count;
  long long offset;
  long result;
  unsigned long data; /* where the bytes to write start in replay_bytes */
};

#include "replay_script.h"

static unsigned char buffer[REPLAY_MAX_READ];

int main(void) {
  int file = -1;
  for (unsigned long i = 0; i < sizeof replay_steps / sizeof replay_steps[0]; ++i) {
    const struct replay_step* step = &replay_steps[i];
    long result = -1;
    switch (step->kind) {
      case STEP_OPEN:
        file = open(REPLAY_FILE_NAME, REPLAY_OPEN_FLAGS);
        result = file;
        break;
      case STEP_FILE_READ: result = pread(file, buffer, step->count, step->offset); break;
      case STEP_FILE_WRITE: result = pwrite(file, replay_bytes + step->data, step->count, step->offset); break;
      case STEP_FILE_SYNC: result = fdatasync(file); break;
      case STEP_FILE_CLOSE: result = close(file); break;
      case STEP_INPUT_READ: result = read(STDIN_FILENO, buffer, step->count); break;
      case STEP_OUTPUT_WRITE: result = write(STDOUT_FILENO, replay_bytes + step->data, step->count); break;
    }
    if (result != step->result) return 1;
  }
  return 0;
}
