/* tambrix-bench-timer RUNS WARMUP FOLDER SAMPLE INPUT -- PROGRAM [ARG...] [-- PROGRAM [ARG...]]...
 *
 * Times whole processes without a shell in between: each round runs every
 * PROGRAM once, in turn, so that drift of the machine falls on all of them
 * alike. Before each run (untimed) SAMPLE is copied to FOLDER/tambrix.dir and
 * synced, so every run edits a fresh file whose own data is already on disk.
 * A run is timed from fork to reaping and runs in FOLDER with INPUT on fd 0
 * and /dev/null on fd 1. Each PROGRAM comes after a "--" of its own, with its
 * arguments as words of the command line, so that no name is split at a
 * blank. Prints one line per PROGRAM:
 *   MEDIAN_WALL_NS PEAK_RSS_KIB
 * where the peak is the largest ru_maxrss of its timed runs. The timer keeps
 * itself small, as the forked child's memory before exec counts in ru_maxrss. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxRuns = 1000, kMaxPrograms = 8 };

static const char kSeparator[] = "--";

static long long wall[kMaxPrograms][kMaxRuns];
static long peak[kMaxPrograms];

static int copy_sample(const char* sample, const char* target) {
  char bytes[8192];
  int from = open(sample, O_RDONLY | O_CLOEXEC);
  int to = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int ok = from >= 0 && to >= 0;
  for (ssize_t got; ok && (got = read(from, bytes, sizeof bytes)) != 0;) {
    ok = got > 0 && write(to, bytes, (size_t)got) == got;
  }
  ok = ok && fsync(to) == 0;
  if (from >= 0) close(from);
  if (to >= 0) close(to);
  return ok;
}

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Runs one program; returns its wall time in ns, or -1 if it failed. */
static long long run_once(const char* folder, const char* input, char** command, long* rss_kib) {
  long long start = now_ns();
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int in = open(input, O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(folder) != 0) _exit(126);
    close(in);
    close(out);
    execv(command[0], command);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return -1;
  long long elapsed = now_ns() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  *rss_kib = usage.ru_maxrss;
  return elapsed;
}

static int by_value(const void* a, const void* b) {
  long long x = *(const long long*)a, y = *(const long long*)b;
  return (x > y) - (x < y);
}

static void usage(const char* self) {
  fprintf(stderr, "usage: %s RUNS WARMUP FOLDER SAMPLE INPUT -- PROGRAM [ARG...] [-- PROGRAM [ARG...]]...\n", self);
}

int main(int argc, char** argv) {
  if (argc < 8 || strcmp(argv[6], kSeparator) != 0) {
    usage(argv[0]);
    return 2;
  }
  int runs = atoi(argv[1]), warmup = atoi(argv[2]);
  const char *folder = argv[3], *sample = argv[4], *input = argv[5];
  /* Each "--" ends the command before it: the commands are cut out of argv
   * in place, each ending in the NULL that execv wants. */
  char** commands[kMaxPrograms];
  int programs = 0;
  for (int i = 6; i < argc; ++i) {
    if (strcmp(argv[i], kSeparator) != 0) continue;
    if (i + 1 >= argc || strcmp(argv[i + 1], kSeparator) == 0) {
      usage(argv[0]);
      return 2;
    }
    if (programs == kMaxPrograms) {
      fprintf(stderr, "%s: at most %d programs\n", argv[0], kMaxPrograms);
      return 2;
    }
    argv[i] = NULL;
    commands[programs++] = &argv[i + 1];
  }
  if (runs < 1 || runs > kMaxRuns || warmup < 0) {
    fprintf(stderr, "%s: RUNS must be 1 to %d, WARMUP at least 0\n", argv[0], kMaxRuns);
    return 2;
  }
  char target[4096];
  snprintf(target, sizeof target, "%s/tambrix.dir", folder);
  /* The child changes into FOLDER before exec, so a relative program name
   * would miss; its arguments are passed as they are. */
  for (int p = 0; p < programs; ++p) {
    char* path = realpath(commands[p][0], NULL);
    if (path == NULL) {
      fprintf(stderr, "%s: no program %s\n", argv[0], commands[p][0]);
      return 2;
    }
    commands[p][0] = path;
  }
  for (int round = 0; round < warmup + runs; ++round) {
    for (int p = 0; p < programs; ++p) {
      long rss = 0;
      if (!copy_sample(sample, target)) {
        fprintf(stderr, "%s: cannot copy %s to %s\n", argv[0], sample, target);
        return 1;
      }
      long long elapsed = run_once(folder, input, commands[p], &rss);
      if (elapsed < 0) {
        fprintf(stderr, "%s: %s failed\n", argv[0], commands[p][0]);
        return 1;
      }
      if (round < warmup) continue;
      wall[p][round - warmup] = elapsed;
      if (rss > peak[p]) peak[p] = rss;
    }
  }
  for (int p = 0; p < programs; ++p) {
    qsort(wall[p], (size_t)runs, sizeof wall[p][0], by_value);
    long long median = runs % 2 ? wall[p][runs / 2] : (wall[p][runs / 2 - 1] + wall[p][runs / 2]) / 2;
    printf("%lld %ld\n", median, peak[p]);
  }
  return 0;
}
