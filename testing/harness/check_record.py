#!/usr/bin/python3
"""Checks a Romwell run record (JSON Lines) against docs/record.schema.json and the order of its
lines (docs/RECORD.md).

    check_record.py SCHEMA RECORD [OFFSET]

Checks the lines RECORD holds from byte OFFSET on (0: the whole file), which must begin a run
(its start line). Prints one fault a line, "RECORD:N: what", N counting the file's lines from 1.
Exit status: 0 every line is valid, 1 faults were found, 2 the record could not be checked (no
jsonschema module, a schema or a record that cannot be read).
"""

import json
import sys

try:
    import jsonschema
except ImportError:
    print("check_record.py: the Python module jsonschema is missing "
          "(Debian: scripts/ensure-packages.sh python3-jsonschema)", file=sys.stderr)
    sys.exit(2)

# The lines of one unit's run, each with its run id.
UNIT_LINES = {"unit_start", "port", "port_lost", "status", "message", "upload", "end"}


def line_faults(validator, schema, line):
    """What is wrong with one decoded line against the schema, as texts."""
    if validator.is_valid(line):
        return []
    if not isinstance(line, dict):
        return ["not a JSON object"]
    event = line.get("event")
    if event not in schema["properties"]["event"]["enum"]:
        return ["unknown event %s" % json.dumps(event)]
    defs = schema["$defs"]
    # The branch of the line's own kind says precisely what is wrong.
    branch = type(validator)({"$ref": "#/$defs/" + event, "$defs": defs})
    faults = []
    for error in sorted(branch.iter_errors(line), key=lambda e: list(e.absolute_path)):
        where = "/".join(str(p) for p in error.absolute_path)
        faults.append("%s line: %s%s" % (event, where + ": " if where else "", error.message))
    return faults or ["%s line: not valid against the schema" % event]


class Run:
    """The order of the lines of one program's run, from its start line on."""

    def __init__(self, start, number):
        self.number = number
        own_run = start.get("run")
        self.own_run = own_run if isinstance(own_run, str) else None  # a run of one unit: its id is on the start line too
        self.unit_started = {}  # run id -> line number of its unit_start
        self.seen = {}  # run id -> line number of its first line after start
        self.ended = {}  # run id -> line number of its end
        self.closed_by = None  # the line after which the run has no more lines

    def faults(self, line, number):
        event = line["event"]
        out = []
        if self.closed_by is not None:
            out.append("a line after the %s line %d that ends the run"
                       % (self.closed_by[0], self.closed_by[1]))
        run = line.get("run")
        if event == "station":
            if self.own_run is not None:
                out.append("a station line in a run of one unit")
            self.closed_by = ("station", number)
            return out
        if event == "end" and run is None:
            # A run of several units or a station that its preflight ended.
            if self.own_run is not None:
                out.append("an end line without the run id of its run of one unit")
            if self.seen:
                out.append("an end line without a run id after units began")
            self.closed_by = ("end", number)
            return out
        if event not in UNIT_LINES:
            return out
        if self.own_run is not None and run != self.own_run:
            out.append("run %s in the run of one unit %s" % (run, self.own_run))
        if run in self.ended:
            out.append("a line of run %s after its end (line %d)" % (run, self.ended[run]))
        if event == "unit_start":
            if run in self.unit_started:
                out.append("a second unit_start of run %s (the first: line %d)"
                           % (run, self.unit_started[run]))
            elif run in self.seen:
                out.append("the unit_start of run %s after its line %d" % (run, self.seen[run]))
            self.unit_started.setdefault(run, number)
        # A run that ended before its unit's run began (its preflight) has no unit_start.
        self.seen.setdefault(run, number)
        if event == "end":
            self.ended[run] = number
        return out


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    schema_path, record_path = argv[1], argv[2]
    offset = int(argv[3]) if len(argv) == 4 else 0
    try:
        with open(schema_path, encoding="utf-8") as f:
            schema = json.load(f)
        with open(record_path, "rb") as f:
            data = f.read()
    except (OSError, ValueError) as e:
        print("check_record.py: %s" % e, file=sys.stderr)
        return 2
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)

    number = data[:offset].count(b"\n")
    part = data[offset:]
    faults = []

    def fault(n, text):
        faults.append("%s:%d: %s" % (record_path, n, text))

    if part and offset > 0 and data[offset - 1:offset] != b"\n":
        fault(number + 1, "the lines before this run end without a line feed: its first line "
              "continues an earlier one")
    lines = part.split(b"\n")
    cut = lines.pop()  # empty when the last line has its line feed
    if cut:
        fault(number + len(lines) + 1, "the last line is cut short (no line feed)")
    run = None
    for raw in lines:
        number += 1
        try:
            line = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            fault(number, "not a JSON line (%s)" % e)
            continue
        problems = line_faults(validator, schema, line)
        for text in problems:
            fault(number, text)
        is_start = isinstance(line, dict) and line.get("event") == "start"
        if problems and not is_start:
            continue
        if is_start:
            run = Run(line, number)
            continue
        if run is None:
            fault(number, "a %s line before any start line: each run begins with its start"
                  % line["event"])
            run = Run({}, number)
        for text in run.faults(line, number):
            fault(number, text)
    for text in faults:
        print(text)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
