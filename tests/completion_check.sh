#!/bin/bash
# Checks what the bash completions of the three programs offer, word by word,
# in a scratch folder of directory files, CSV files, another file and a
# folder. Without bash-completion it skips (exit 77), except in CI.
#   tests/completion_check.sh COMPLETION_DIR
set -u
completions=${1:?usage: completion_check.sh COMPLETION_DIR}
completions=$(cd "$completions" && pwd)
library=/usr/share/bash-completion/bash_completion
if [ ! -f "$library" ]; then
  echo "bash-completion is not installed (tools/install-packages test)" >&2
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch tambrix.dir other.dir rows.csv notes.txt
mkdir sub

# Prints what the completion for the words offers, sorted, on one line; the
# last word is the one being completed.
complete_words() {
  local program=$1
  shift
  bash -c '
    source "$1"
    source "$2"
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    spec=$(complete -p "$1") || exit 1
    function=${spec##*-F }
    function=${function%% *}
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' completion "$library" "$completions/$program" "$program" "$@" | sort | tr '\n' ' '
}
status=0
offers() {
  local want=$1 got
  shift
  got=$(complete_words "$@")
  if [[ $got != "$want" ]]; then
    echo "completing '$*' offers '$got', not '$want'" >&2
    status=1
  fi
}

# The editor takes no file: only its two options, alone.
offers '--help --version ' tambrix-dir ''
offers '--help ' tambrix-dir --h
offers ' ' tambrix-dir --help ''
offers ' ' tambrix-dir t

if [ -f "$completions/tambrix-dir-csv" ]; then
  offers '--help --version edit export import ' tambrix-dir-csv ''
  offers 'other.dir sub tambrix.dir ' tambrix-dir-csv edit ''
  offers '-- --backup --dry-run --help --suffix --version --yes ' tambrix-dir-csv edit --
  offers '-- --backup --dry-run --suffix ' tambrix-dir-csv edit --yes --
  offers 'numbered ' tambrix-dir-csv edit --backup=nu
  offers '-- --dry-run --yes ' tambrix-dir-csv edit --backup=t --suffix .old --
  offers 'other.dir sub tambrix.dir ' tambrix-dir-csv edit --suffix .old ''
  offers ' ' tambrix-dir-csv edit --yes other.dir ''
  offers 'other.dir sub tambrix.dir ' tambrix-dir-csv export ''
  offers '- rows.csv sub ' tambrix-dir-csv import ''
  offers '--dry-run ' tambrix-dir-csv import --d
  offers '-- --accept-rewrites --backup --quiet --suffix ' tambrix-dir-csv import --dry-run --
  offers '--backup ' tambrix-dir-csv import --b
  offers '-- --accept-rewrites --dry-run --quiet ' tambrix-dir-csv import --backup=t --suffix .old --
  offers 'never nil none numbered ' tambrix-dir-csv import --backup=n
  offers 'other.dir sub tambrix.dir ' tambrix-dir-csv import --backup=t rows.csv ''
  offers 'other.dir sub tambrix.dir ' tambrix-dir-csv import --suffix .old rows.csv ''
  offers '- rows.csv sub ' tambrix-dir-csv import --backup ''
  offers 'other.dir sub tambrix.dir ' tambrix-dir-csv import rows.csv ''
  offers ' ' tambrix-dir-csv export other.dir ''
  offers '-- --help --raw --separator --version ' tambrix-dir-csv export --
  offers 'comma semicolon tab ' tambrix-dir-csv export --separator ''
  offers 'semicolon ' tambrix-dir-csv export --separator=s
  offers '-- --raw ' tambrix-dir-csv export --separator tab --
  offers 'other.dir sub tambrix.dir ' tambrix-dir-csv export --separator tab ''
fi

# The generator writes only a new file: never an existing name, only the
# folders a new one may go in.
offers 'sub ' tambrix-sample-dir ''
offers '--help --length --version ' tambrix-sample-dir -
offers '--length ' tambrix-sample-dir new.dir -
offers ' ' tambrix-sample-dir --length ''
offers ' ' tambrix-sample-dir --length 100 -
offers ' ' tambrix-sample-dir --length=100 new.dir ''
offers 'sub ' tambrix-sample-dir --length=100 ''
offers 'sub ' tambrix-sample-dir -- ''
exit $status
