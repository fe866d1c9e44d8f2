#!/usr/bin/env bash
# Makes the bash completion of the programs from their option tables, at build time: each
# program prints its table for the hidden option --completion-table (src/cli), one line an
# entry:
#   option|NAMES|VALUE|OFFER     NAMES "-q --quiet" or "--port"; VALUE empty for a flag
#   operand|OFFER                the program takes one operand
# OFFER: nothing, files, settings, folders, scripts, rates, ports.
#   make-completion.sh OUT HELPERS PROGRAM...
set -euo pipefail
out="$1"
helpers="$2"
shift 2

# The completion of a value of OFFER, as the body of a case arm.
offer_code() {
  case "$1" in
    nothing) echo "return" ;;
    files) echo "_filedir; return" ;;
    settings) echo "_filedir ini; return" ;;
    folders) echo "_filedir -d; return" ;;
    scripts) echo "_filedir sld; [[ \${#COMPREPLY[@]} -eq 0 ]] && _filedir; return" ;;
    rates) echo "_romwell_rates; return" ;;
    ports) echo "_romwell_ports; return" ;;
    *)
      echo "make-completion.sh: unknown offer '$1'" >&2
      return 1
      ;;
  esac
}

# The completion function of the program at $1, and its complete line.
program_function() {
  local program="$1" name table kind names value offer operand="" word
  name="$(basename "$program")"
  table="$("$program" --completion-table)" || {
    echo "make-completion.sh: $program --completion-table failed" >&2
    return 1
  }
  local -a words=() valued=() offers=()
  local -A arms=()
  while IFS='|' read -r kind names value offer; do
    case "$kind" in
      option)
        for word in $names; do words+=("$word"); done
        if [ -n "$value" ]; then
          for word in $names; do valued+=("$word"); done
          [ -n "${arms[$offer]:-}" ] || offers+=("$offer")
          arms[$offer]="${arms[$offer]:-}${arms[$offer]:+ | }${names// / | }"
        fi
        ;;
      operand) operand="$names" ;;
      "") ;;
      *)
        echo "make-completion.sh: $program: unknown line '$kind|$names|$value|$offer'" >&2
        return 1
        ;;
    esac
  done <<<"$table"
  [ "${#words[@]}" -gt 0 ] || {
    echo "make-completion.sh: $program lists no options" >&2
    return 1
  }

  local function="_romwell_complete_${name//-/_}"
  echo
  echo "# $name: made from its option table."
  echo "$function()"
  echo "{"
  echo "    local cur prev words cword split"
  echo "    _init_completion -s -n : || return"
  echo
  echo "    if ! _romwell_after_double_dash; then"
  if [ "${#offers[@]}" -gt 0 ]; then
    echo "        case \$prev in"
    local code
    for offer in "${offers[@]}"; do
      code="$(offer_code "$offer")" || return 1
      echo "            ${arms[$offer]})"
      echo "                $code"
      echo "                ;;"
    done
    echo "        esac"
  fi
  echo "        \$split && return"
  if [ -n "$operand" ]; then
    echo "        if [[ \$cur == -* ]]; then"
    echo "            COMPREPLY=(\$(compgen -W \"${words[*]}\" -- \"\$cur\"))"
    echo "            return"
    echo "        fi"
    echo "    fi"
    case "$operand" in
      scripts) echo "    _romwell_script \" ${valued[*]} \"" ;;
      *)
        echo "make-completion.sh: $program: an operand offers scripts only, not '$operand'" >&2
        return 1
        ;;
    esac
  else
    # No operand: the options are all there is to offer.
    echo "        COMPREPLY=(\$(compgen -W \"${words[*]}\" -- \"\$cur\"))"
    echo "    fi"
  fi
  echo "}"
  echo "complete -F $function $name"
}

{
  echo "# bash completion for romwell, romwell-run, romwell-station and romwell-unit -*- shell-script -*-"
  echo "# Installed once under each program's name in bash-completion's completions folder. Made"
  echo "# at build time by packaging/completion/make-completion.sh from each program's option table."
  echo
  cat "$helpers"
  for program in "$@"; do
    program_function "$program"
  done
  echo
  echo "# ex: filetype=sh"
} >"$out.new"
mv "$out.new" "$out"
