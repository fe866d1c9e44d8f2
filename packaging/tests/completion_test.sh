#!/usr/bin/env bash
# The bash completion of romwell, romwell-run, romwell-station and romwell-unit: what it offers
# for a table of command lines, in a folder of known files; and, for each program named, that
# every option of its table (what it prints for --completion-table) is offered by the
# completion, is taken as a flag or with a value as the table says, and has its row in the
# program's --help.
#   completion_test.sh COMPLETION_FILE [BIN_DIR PROGRAM...]
set -uo pipefail
completion_file="$1"
bin_dir="${2:-}"
shift
[ $# -gt 0 ] && shift
table_programs=("$@")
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

# compopt outside a real completion: what the completion asks of readline is noted (readline
# sorts the offers unless told "nosort").
nosort=0
compopt() {
  [[ " $* " == *" -o nosort "* ]] && nosort=1
  return 0
}

# Splits LINE as readline does (blanks separate words, the word-break characters stand as
# words of their own), completes its last word and prints the offers, one a line, in the
# order the completion gives them.
raw_offers() {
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
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d'
}

# The offers, sorted.
offers() {
  raw_offers "$1" | sort
}

# expect_in_order LINE OFFER...: exactly these, shown in this order (readline told not to sort).
expect_in_order() {
  local line="$1" got want
  shift
  nosort=0
  raw_offers "$line" >"$work/.offers"
  got="$(cat "$work/.offers")"
  want="$(printf '%s\n' "$@")"
  if [ "$got" != "$want" ] || [ "$nosort" != 1 ]; then
    echo "FAIL: '$line' (in order, nosort asked: $nosort)"
    echo "  expected: $(echo "$want" | tr '\n' ' ')"
    echo "  got:      $(echo "$got" | tr '\n' ' ')"
    failures=$((failures + 1))
  fi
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

for program in romwell romwell-run romwell-station romwell-unit; do
  complete -p "$program" >/dev/null || { echo "FAIL: no completion for $program"; failures=$((failures + 1)); }
done

coms=(COM1 COM10 COM11 COM12 COM13 COM14 COM15 COM16)
# Options.
expect "romwell-run --p" --port
expect "romwell-run --ver" --verbose --version
expect "romwell-run --li" --list-ports
expect "romwell-run --st" --station --strict
expect "romwell-run --cou" --count
expect "romwell-run --list-ports --j" --json
expect "romwell-run -" --ini --port --baud --yes --check --strict --record --quiet --verbose \
  --station --count --id-command --id-pattern --list-ports --json --version --help -q -v -V -h \
  --hub --hub-token-file --hub-ca --hub-spool --hub-spool-max
expect "romwell-run --id" --id-command --id-pattern
expect "romwell-run --hub-s" --hub-spool --hub-spool-max
expect "romwell-run --id-command " ""
expect "romwell-run --id-pattern=" ""
# The port: COM names, the network scheme (after its colon only the rest), and devices.
expect "romwell-run --port COM1" "${coms[@]}"
expect "romwell-run --port=COM1" "${coms[@]}"
expect "romwell-run --port COM" "${coms[@]}" COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9
expect "romwell-run --port rf" rfc2217://
expect "romwell-run --port tc" tcp://
expect "romwell-run --port tcp:" //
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
# The rates in number order, not string order (230400 after 115200, not before 9600).
expect_in_order "romwell-run --baud " 1200 2400 4800 9600 19200 38400 57600 115200 230400 \
  460800 921600
expect_in_order "romwell-run --baud=" 1200 2400 4800 9600 19200 38400 57600 115200 230400 \
  460800 921600
# One script: once it is given, no file is offered again; options still are, and a value of an
# option is no script.
expect "romwell-run flash.sld " ""
expect "romwell-run -q flash.sld n" ""
expect "romwell-run flash.sld --y" --yes
expect "romwell-run --ini line3.ini " flash.sld stations
expect "romwell-run --ini=line3.ini " flash.sld stations
expect "romwell-run --port COM3 --baud 9600 -q " flash.sld stations
expect "romwell-run -- flash.sld " ""
# romwell-station: its options, the same values as romwell-run's, one script.
expect "romwell-station --st" --start --strict
expect "romwell-station -" --ini --record --port --strict --start --id-command --id-pattern \
  --hub --hub-token-file --hub-ca --hub-spool --hub-spool-max --help --version -h -V
expect "romwell-station --id-pattern x " flash.sld stations
expect "romwell-station --port COM1" "${coms[@]}"
expect "romwell-station --ini " line3.ini stations
expect "romwell-station --record r" run.jsonl
expect "romwell-station " flash.sld stations
expect "romwell-station --port COM3 flash.sld " ""
# romwell takes no script or settings file: only --help and --version.
expect "romwell " --help --version -h -V
expect "romwell --v" --version
expect "romwell f" ""
# romwell-unit: options, a folder for --store, nothing for values it cannot guess.
expect "romwell-unit --s" --secondary --serial --silent --stop-after --store
expect "romwell-unit --serial " ""
expect "romwell-unit --no" --no-echo --no-loader-mode
expect "romwell-unit -" --link --primary --secondary --loader-command --serial --store --silent \
  --no-echo --no-loader-mode --answer-after --hold-ms --rate --stop-after --help --version -h -V
expect "romwell-unit --store " stations
expect "romwell-unit --link f" flash.sld
expect "romwell-unit --rate " ""

# Every option of each program's table: offered after "-", its row in --help ("  -q, --quiet",
# "  --port PORT"), and its value known to the completion: after a flag the options are
# offered again, after an option whose value it cannot guess nothing is.
for program in "${table_programs[@]}"; do
  table="$("$bin_dir/$program" --completion-table)" || {
    echo "FAIL: $program --completion-table"
    failures=$((failures + 1))
    continue
  }
  help="$("$bin_dir/$program" --help)"
  all_offers="$(offers "$program -")"
  checked=0
  while IFS='|' read -r kind names value offer; do
    [ "$kind" = option ] || continue
    checked=$((checked + 1))
    label="${names/ /, }${value:+ $value}"
    grep -qF -- "  $label" <<<"$help" || {
      echo "FAIL: $program --help has no row '  $label'"
      failures=$((failures + 1))
    }
    for name in $names; do
      grep -qxF -- "$name" <<<"$all_offers" || {
        echo "FAIL: '$program -' does not offer $name"
        failures=$((failures + 1))
      }
      if [ -z "$value" ]; then
        expect_some "$program $name -" "${names##* }"
      elif [ "$offer" = nothing ]; then
        expect "$program $name " ""
      fi
    done
  done <<<"$table"
  [ "$checked" -gt 0 ] || {
    echo "FAIL: $program's table lists no options"
    failures=$((failures + 1))
  }
done

if [ "$failures" -ne 0 ]; then
  echo "$failures completion case(s) failed"
  exit 1
fi
echo "completion: every case passed"
