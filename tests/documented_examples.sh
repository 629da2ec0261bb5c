#!/usr/bin/env bash
# Runs every example that a document shows with its output and compares the
# output with the text shown, so that no README or manual page tells what the
# programs no longer do.
#   tests/documented_examples.sh BIN_DIR DOCUMENT...
# An example is, in Markdown, a fenced block opened by ```console; in a manual
# page, an .EX block whose first line begins with "$ ". In either, a line
# beginning with "$ " is a command, the lines beginning with "> " right after
# it continue it, and the lines up to the next command are its output
# (standard output and standard error together; the CR of a CR LF line end is
# not shown, so it is dropped). A Markdown line "<!-- example: COMMAND -->"
# runs COMMAND unseen, where the text has the reader do what no example shows
# (use the editor, say); it must print nothing. The examples of a document run
# in order in one shell, in an empty scratch folder of their own (mktemp -d
# makes its folders inside it), with BIN_DIR first on the PATH and standard
# input empty, and none of VISUAL, EDITOR, VERSION_CONTROL and
# SIMPLE_BACKUP_SUFFIX set.
set -uo pipefail
bin_dir=$(cd "${1:?BIN_DIR}" && pwd) || exit 1
shift
[[ $# -gt 0 ]] || {
  echo "documented_examples.sh: no document given" >&2
  exit 1
}

scratch=$(mktemp -d)
trap 'chmod -R u+w "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT

# Writes, for DOCUMENT, the files N.cmd (the command), N.out (its output as
# shown) and N.where (its line) into FOLDER, one N per command.
extract() {
  local document=$1 folder=$2
  awk -v folder="$folder" -v roff="$([[ $document == *.[1-9] ]] && echo 1)" '
    function unroff(line) {
      gsub(/\\-/, "-", line); gsub(/\\\(aq/, "\047", line); gsub(/\\\(dq/, "\"", line)
      gsub(/\\\(ti/, "~", line); gsub(/\\&/, "", line); gsub(/\\e/, "\\", line)
      return line
    }
    function start(command, hidden) {
      n++
      printf "%s", command > (folder "/" n ".cmd")
      printf "" > (folder "/" n ".out")
      print FILENAME ":" FNR > (folder "/" n ".where")
      continuing = !hidden
    }
    function take(line) {
      if (line ~ /^\$ /) { start(substr(line, 3), 0); return }
      if (continuing && line ~ /^> /) { printf "\n%s", substr(line, 3) >> (folder "/" n ".cmd"); return }
      continuing = 0
      if (n == 0) { print FILENAME ":" FNR ": an example begins with output, not a command" > "/dev/stderr"; bad = 1; exit }
      print line >> (folder "/" n ".out")
    }
    roff && /^\.EX$/ { inside = 1; first = 1; next }
    roff && /^\.EE$/ { inside = 0; next }
    roff && inside {
      line = unroff($0)
      if (first) { first = 0; if (line !~ /^\$ /) inside = 0 }
      if (inside) take(line)
      next
    }
    !roff && /^```console$/ { inside = 1; next }
    !roff && inside && /^```$/ { inside = 0; continuing = 0; next }
    !roff && inside { take($0); next }
    !roff && /^<!-- example: .* -->$/ {
      line = $0; sub(/^<!-- example: /, "", line); sub(/ -->$/, "", line); start(line, 1); next
    }
    END { if (inside && !bad) { print FILENAME ": an example is not closed" > "/dev/stderr"; exit 1 } exit bad }
  ' "$document"
}

status=0
index=0
for document in "$@"; do
  index=$((index + 1))
  work=$scratch/$index
  mkdir -p "$work/examples" "$work/results" "$work/folder" "$work/tmp"
  extract "$document" "$work/examples" || {
    status=1
    continue
  }
  count=$(find "$work/examples" -name '*.cmd' | wc -l)
  if [[ $count -eq 0 ]]; then
    echo "$document: no example found (is its format still the one this test reads?)" >&2
    status=1
    continue
  fi
  {
    echo "cd \"$work/folder\" || exit 1"
    for ((i = 1; i <= count; i++)); do
      printf '{ %s\n} </dev/null >"%s" 2>&1\n' "$(cat "$work/examples/$i.cmd")" "$work/results/$i"
    done
  } >"$work/script"
  # Nothing of the caller's may change what an example shows: no text editor
  # for the one it names, no backup control for the backup's name.
  env -u VISUAL -u EDITOR -u VERSION_CONTROL -u SIMPLE_BACKUP_SUFFIX PATH="$bin_dir:$PATH" TMPDIR="$work/tmp" LC_ALL=C.UTF-8 HOME="$work/tmp" \
    bash "$work/script" </dev/null
  for ((i = 1; i <= count; i++)); do
    sed -i 's/\r$//' "$work/results/$i"
    if ! cmp -s "$work/examples/$i.out" "$work/results/$i"; then
      echo "$(cat "$work/examples/$i.where"): \$ $(cat "$work/examples/$i.cmd")" >&2
      diff -u --label shown --label printed "$work/examples/$i.out" "$work/results/$i" >&2
      status=1
    fi
  done
  echo "$document: $count commands"
done
exit "$status"
