#!/usr/bin/env bash
# The bash completion of romwell-run and romwell-unit: what it offers for a table of command
# lines, in a folder of known files.
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
completion_file="$1"
framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  echo "bash-completion is not installed ($framework)" >&2
  exit 1
fi
# shellcheck source=/dev/null
. "$framework"
# shellcheck source=/dev/null
. "$completion_file"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir stations
touch flash.sld notes.txt line3.ini run.jsonl

failures=0

# Splits LINE as readline does (blanks separate words, the word-break characters stand as
# words of their own), completes its last word and prints the offers, one a line, sorted.
offers() {
  local line="$1" breaks="${COMP_WORDBREAKS//[[:space:]]/}" word="" char i
  local -a split=()
  for ((i = 0; i < ${#line}; i++)); do
    char="${line:i:1}"
    if [[ $char == [[:space:]] ]]; then
      [ -n "$word" ] && split+=("$word")
      word=""
    elif [[ $breaks == *"$char"* ]]; then
      if [ -n "$word" ] && [[ $breaks != *"${word: -1}"* ]]; then
        split+=("$word")
        word=""
      fi
      word+="$char"
    else
      if [ -n "$word" ] && [[ $breaks == *"${word: -1}"* ]]; then
        split+=("$word")
        word=""
      fi
      word+="$char"
    fi
  done
  # The word being completed, possibly empty.
  split+=("$word")
  COMP_WORDS=("${split[@]}")
  COMP_CWORD=$((${#split[@]} - 1))
  COMP_LINE="$line"
  COMP_POINT=${#line}
  COMPREPLY=()
  local function
  function=$(complete -p "${split[0]}" | sed -n 's/.*-F \([^ ]*\).*/\1/p')
  "$function" "${split[0]}" "${split[COMP_CWORD]}" "${split[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

# expect LINE OFFER...: the offers are exactly these.
expect() {
  local line="$1"
  shift
  local got want
  got="$(offers "$line")"
  want="$(printf '%s\n' "$@" | sed '/^$/d' | sort)"
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$line'"
    echo "  expected: $(echo "$want" | tr '\n' ' ')"
    echo "  got:      $(echo "$got" | tr '\n' ' ')"
    failures=$((failures + 1))
  fi
}

# expect_some LINE OFFER...: these are among the offers.
expect_some() {
  local line="$1" offer got
  shift
  got="$(offers "$line")"
  for offer in "$@"; do
    if ! grep -qxF -- "$offer" <<<"$got"; then
      echo "FAIL: '$line' does not offer '$offer' (got: $(echo "$got" | tr '\n' ' '))"
      failures=$((failures + 1))
    fi
  done
}

for program in romwell-run romwell-unit; do
  complete -p "$program" >/dev/null || { echo "FAIL: no completion for $program"; failures=$((failures + 1)); }
done

coms=(COM1 COM10 COM11 COM12 COM13 COM14 COM15 COM16)
# Options.
expect "romwell-run --p" --port
expect "romwell-run --ver" --verbose --version
expect "romwell-run --li" --list-ports
expect "romwell-run --st" --station --strict
expect "romwell-run --cou" --count
expect "romwell-run --id" --id-command --id-pattern
expect "romwell-run --id-command " ""
expect "romwell-run --id-pattern=" ""
# The port: COM names, the network scheme (after its colon only the rest), and devices.
expect "romwell-run --port COM1" "${coms[@]}"
expect "romwell-run --port=COM1" "${coms[@]}"
expect "romwell-run --port COM" "${coms[@]}" COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9
expect "romwell-run --port rf" rfc2217://
expect "romwell-run --port rfc2217:" //
expect "romwell-run -q --port rfc2217:/" //
expect "romwell-run --port=rfc2217:" //
for device in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM* /dev/ttyS0; do
  [ -e "$device" ] && expect_some "romwell-run --port /dev/" "$device"
done
expect "romwell-run --port /dev/null" ""
# Files: settings files for --ini, any file for --record, loader scripts for the script; folders
# everywhere, to go on into them.
expect "romwell-run --ini " line3.ini stations
expect "romwell-run --ini=l" line3.ini
expect "romwell-run --record r" run.jsonl
expect "romwell-run -v " flash.sld stations
expect "romwell-run --yes n" notes.txt
expect "romwell-run -- --" ""
expect "romwell-run --baud 11" 115200
# romwell-unit: options, a folder for --store, nothing for values it cannot guess.
expect "romwell-unit --s" --secondary --serial --silent --stop-after --store
expect "romwell-unit --serial " ""
expect "romwell-unit --no" --no-echo --no-loader-mode
expect "romwell-unit -" --link --primary --secondary --loader-command --serial --store --silent \
  --no-echo --no-loader-mode --answer-after --hold-ms --rate --stop-after --help --version -h -V
expect "romwell-unit --store " stations
expect "romwell-unit --link f" flash.sld
expect "romwell-unit --rate " ""

if [ "$failures" -ne 0 ]; then
  echo "$failures completion case(s) failed"
  exit 1
fi
echo "completion: every case passed"
