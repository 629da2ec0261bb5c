#!/bin/sh
# Renders every manual page as man does at 80 columns and lints it with
# mandoc; any warning fails, as does a page whose SEE ALSO misses one of the
# other programs, and a footer that does not carry VERSION, the project's.
# Without the tools it skips (exit 77), except in CI.
#   tests/man_pages_check.sh DOC_DIR VERSION
doc=${1:?usage: man_pages_check.sh DOC_DIR VERSION}
version=${2:?usage: man_pages_check.sh DOC_DIR VERSION}
programs="tambrix-dir tambrix-dir-csv tambrix-sample-dir"
# The sections in the order of man-pages(7); DIAGNOSTICS, the messages of a
# command, stands where that order has ERRORS. A page's own topics are
# subsections of DESCRIPTION.
section_order="NAME|SYNOPSIS|CONFIGURATION|DESCRIPTION|OPTIONS|EXIT STATUS|RETURN VALUE|DIAGNOSTICS|ENVIRONMENT|FILES|ATTRIBUTES|VERSIONS|STANDARDS|HISTORY|NOTES|CAVEATS|BUGS|EXAMPLES|AUTHORS|REPORTING BUGS|COPYRIGHT|SEE ALSO"

for tool in man mandoc; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed (tools/install-packages test)" >&2
    [ -n "${CI:-}" ] && exit 1
    exit 77
  fi
done

status=0
err=$(mktemp)
trap 'rm -f "$err"' EXIT
for program in $programs; do
  page="$doc/$program.1"
  if [ ! -f "$page" ]; then
    echo "$page: missing" >&2
    status=1
    continue
  fi
  if ! grep -q "^\.TH [^ ]* 1 [0-9-]* \"tambrix\\\\-dir $version\" " "$page"; then
    echo "$page: the footer does not carry the version $version" >&2
    status=1
  fi
  # Each .SH heading must be one of the order's, after the one before it.
  misplaced=$(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page" | awk -v order="$section_order" '
    BEGIN { n = split(order, names, "|"); for (i = 1; i <= n; i++) place[names[i]] = i }
    !($0 in place) { print "unknown section " $0; next }
    place[$0] <= last { print $0 " out of order" }
    { last = place[$0] }')
  if [ -n "$misplaced" ]; then
    printf '%s: %s\n' "$page" "$misplaced" >&2
    status=1
  fi
  lint=$(mandoc -T lint -W all "$page" 2>&1)
  if [ -n "$lint" ]; then
    printf '%s\n' "$lint" >&2
    status=1
  fi
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$err")
  if [ -s "$err" ]; then
    sed "s|^|$page: |" "$err" >&2
    status=1
  fi
  wide=$(printf '%s\n' "$rendered" | LC_ALL=C.UTF-8 grep -n '.\{81\}')
  if [ -n "$wide" ]; then
    printf '%s: wider than 80 columns:\n%s\n' "$page" "$wide" >&2
    status=1
  fi
  see_also=$(printf '%s\n' "$rendered" | sed -n '/^SEE ALSO/,$p')
  for other in $programs; do
    [ "$other" = "$program" ] && continue
    if ! printf '%s\n' "$see_also" | grep -q "$other(1)"; then
      echo "$page: SEE ALSO does not name $other(1)" >&2
      status=1
    fi
  done
done
exit $status
