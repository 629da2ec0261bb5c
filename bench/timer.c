/* tambrix-bench-timer RUNS WARMUP FOLDER SAMPLE INPUT PROGRAM...
 *
 * Times whole processes without a shell in between: each round runs every
 * PROGRAM once, in turn, so that drift of the machine falls on all of them
 * alike. Before each run (untimed) SAMPLE is copied to FOLDER/tambrix.dir and
 * synced, so every run edits a fresh file whose own data is already on disk.
 * A run is timed from fork to reaping and runs in FOLDER with INPUT on fd 0
 * and /dev/null on fd 1; a PROGRAM of "PATH ARG..." runs with those arguments.
 * Prints one line per PROGRAM:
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
static long long run_once(const char* folder, const char* input, const char* program, long* rss_kib) {
  long long start = now_ns();
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int in = open(input, O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(folder) != 0) _exit(126);
    close(in);
    close(out);
    /* "PATH ARG..." runs PATH with those arguments, split at blanks. */
    char words[4096];
    char* argv[64];
    int count = 0;
    snprintf(words, sizeof words, "%s", program);
    for (char* word = strtok(words, " "); word != NULL && count < 63; word = strtok(NULL, " ")) argv[count++] = word;
    argv[count] = NULL;
    execv(argv[0], argv);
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

int main(int argc, char** argv) {
  if (argc < 7) {
    fprintf(stderr, "usage: %s RUNS WARMUP FOLDER SAMPLE INPUT PROGRAM...\n", argv[0]);
    return 2;
  }
  int runs = atoi(argv[1]), warmup = atoi(argv[2]), programs = argc - 6;
  const char *folder = argv[3], *sample = argv[4], *input = argv[5];
  if (runs < 1 || runs > kMaxRuns || warmup < 0 || programs > kMaxPrograms) {
    fprintf(stderr, "%s: RUNS must be 1 to %d, WARMUP at least 0, at most %d programs\n", argv[0], kMaxRuns,
            kMaxPrograms);
    return 2;
  }
  char target[4096];
  snprintf(target, sizeof target, "%s/tambrix.dir", folder);
  /* The child changes into FOLDER before exec, so relative names would miss. */
  char* paths[kMaxPrograms];
  for (int p = 0; p < programs; ++p) {
    char first[4096];
    snprintf(first, sizeof first, "%s", argv[6 + p]);
    const char* rest = strchr(argv[6 + p], ' ');
    first[strcspn(first, " ")] = '\0';
    char* path = realpath(first, NULL);
    paths[p] = NULL;
    if (path != NULL && asprintf(&paths[p], "%s%s", path, rest != NULL ? rest : "") < 0) paths[p] = NULL;
    free(path);
    if (paths[p] == NULL) {
      fprintf(stderr, "%s: no program %s\n", argv[0], argv[6 + p]);
      return 2;
    }
  }
  for (int round = 0; round < warmup + runs; ++round) {
    for (int p = 0; p < programs; ++p) {
      const char* program = paths[p];
      long rss = 0;
      if (!copy_sample(sample, target)) {
        fprintf(stderr, "%s: cannot copy %s to %s\n", argv[0], sample, target);
        return 1;
      }
      long long elapsed = run_once(folder, input, program, &rss);
      if (elapsed < 0) {
        fprintf(stderr, "%s: %s failed\n", argv[0], program);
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
