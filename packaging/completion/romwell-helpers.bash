# What the completion of every Romwell program shares: the values it offers (ports, line rates,
# scripts) and where the word being completed stands. make-completion.sh puts it before the
# programs' own functions, which it makes from their option tables.

# The serial ports of this machine, the COM names and the network scheme, for --port.
_romwell_ports()
{
    local -a ports=()
    local device
    for device in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM* /dev/ttyS*; do
        [[ -e $device ]] && ports+=("$device")
    done
    ports+=(COM{1..16} rfc2217:// tcp://)
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "${ports[*]}" -- "$cur"))
    # rfc2217://HOST:PORT and tcp://HOST:PORT go on after the scheme: no space after it.
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *:// ]] && compopt -o nospace 2>/dev/null
    # "rfc2217:" is split at the colon by readline: complete only the part after it.
    __ltrim_colon_completions "$cur"
}

# True when "--" stands before the word being completed: only operands follow it.
_romwell_after_double_dash()
{
    local i
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && return 0
    done
    return 1
}

# True when an operand (the script) stands before the word being completed. The options that
# take a value in the next word are named in $1 (" --ini --port "): that word is no operand.
_romwell_have_operand()
{
    local valued="$1" i after=0
    for ((i = 1; i < cword; i++)); do
        if ((after)); then
            return 0
        elif [[ ${words[i]} == -- ]]; then
            after=1
        elif [[ $valued == *" ${words[i]} "* ]]; then
            ((i++))
        elif [[ ${words[i]} == = && $i -gt 1 && $valued == *" ${words[i - 1]} "* ]]; then
            # "--ini=x" is split by readline as "--ini" "=" "x".
            ((i++))
        elif [[ ${words[i]} != -* ]]; then
            return 0
        fi
    done
    return 1
}

# The line rates for --baud, in number order (not the string order readline would sort them in).
_romwell_rates()
{
    COMPREPLY=($(compgen -W "1200 2400 4800 9600 19200 38400 57600 115200 230400 460800
        921600" -- "$cur"))
    compopt -o nosort 2>/dev/null
}

# The script: loader scripts (and folders) first, any file when none matches; nothing once the
# script is given (there is one).
_romwell_script()
{
    _romwell_have_operand "$1" && return
    _filedir sld
    [[ ${#COMPREPLY[@]} -eq 0 ]] && _filedir
}
