# Sourced by bench/run and bench/csv-run, after they set bench_name, with
# their command line: what both begin with.
#
# Reads [--calls-only] [BUILD_DIR] and sets calls_only (1 when only the
# system-call counts decide: they depend on the program alone, while wall
# time and memory depend on the machine and its load), root, build (by
# default build-bench in the source tree), runs and warmup for the timer,
# and scratch, a fresh folder removed at exit. The scratch folder lies on
# tmpfs (/dev/shm) when there is one, so that an fdatasync does not drown
# the differences in disk latency; BENCH_SCRATCH=DIR puts it under DIR
# instead (e.g. to measure on a disk).
#
# Needs the Debian packages cmake, g++ (with gcc) and strace; ninja-build is
# used when present. TAMBRIX_WERROR=ON builds with warnings as errors.

calls_only=0
if [ "${1:-}" = --calls-only ]; then
  calls_only=1
  shift
fi
case ${1:-} in
  -*) echo "usage: bench/$bench_name [--calls-only] [BUILD_DIR]" >&2; exit 2 ;;
esac
if [ "$#" -gt 1 ]; then
  echo "usage: bench/$bench_name [--calls-only] [BUILD_DIR]" >&2
  exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-bench}
runs=20
warmup=3

missing=()
for tool in cmake cc c++ strace; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "bench/$bench_name: missing ${missing[*]} (Debian packages: cmake g++ strace)" >&2
  exit 2
fi

scratch_parent=${BENCH_SCRATCH:-}
if [ -z "$scratch_parent" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_parent=/dev/shm; else scratch_parent=${TMPDIR:-/tmp}; fi
fi
scratch=$(mktemp -d "$scratch_parent/tambrix-$bench_name.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# bench_build TARGET...: configures $build for a Release build with the
# benchmark if it is not already, and builds the targets and the timer.
timer=$build/bench/tambrix-bench-timer
bench_build() {
  local configure=(-DCMAKE_BUILD_TYPE=Release -DTAMBRIX_BENCH=ON)
  [ -n "${TAMBRIX_WERROR:-}" ] && configure+=(-DTAMBRIX_WERROR="$TAMBRIX_WERROR")
  if [ ! -f "$build/CMakeCache.txt" ]; then
    configure+=(-DTAMBRIX_TESTS=OFF)
    command -v ninja >/dev/null && configure+=(-G Ninja)
  fi
  if ! { cmake -S "$root" -B "$build" "${configure[@]}" &&
         cmake --build "$build" --target "$@" tambrix-bench-timer; } >"$scratch/build.log" 2>&1; then
    cat "$scratch/build.log" >&2
    echo "bench/$bench_name: the build failed" >&2
    exit 1
  fi
}

# ratio_verdict VALUE REFERENCE LIMIT WHAT: VALUE as a multiple of REFERENCE
# (WHAT names it) against LIMIT; met or MISSED, or not checked with
# --calls-only.
ratio_verdict() {
  awk -v a="$1" -v b="$2" -v limit="$3" -v what="$4" -v checked=$((1 - calls_only)) 'BEGIN {
    r = a / b
    printf "%.2fx of %s, limit %.1fx: %s", r, what, limit,
           (!checked ? "not checked" : r <= limit ? "met" : "MISSED")
  }'
}
