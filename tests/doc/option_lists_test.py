#!/usr/bin/env python3
"""Each program's --help, its manual page (as scdoc renders it) and its bash
completion name the same options, and each one named is one the program
takes. The manual's OPTIONS section is where every option must be listed;
the SYNOPSIS may only name options found there.

    option_lists_test.py BUILD_DIR SOURCE_DIR
"""
import re
import subprocess
import sys

build, source = sys.argv[1], sys.argv[2]
LONG = re.compile(r"--[a-z][a-z0-9-]*")
failures = []


def help_options(program):
    text = subprocess.run([f"{build}/{program}", "--help"], capture_output=True, text=True,
                          check=True).stdout
    found = set()
    for line in text.splitlines():
        # An option line: indented, starting with the option itself.
        m = re.match(r"^\s+(?:-[a-zA-Z], )?(--[a-z][a-z0-9-]*)", line)
        if m:
            found.add(m.group(1))
    return found


def man_sections(program):
    roff = open(f"{build}/man/{program}.1", encoding="utf-8").read()
    sections, name = {}, None
    for line in roff.splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip('"')
            sections[name] = []
        elif name:
            sections[name].append(line)
    return sections


def man_options(sections):
    # In OPTIONS a term is a line of bold options, its text indented below.
    found = set()
    for line in sections.get("OPTIONS", []):
        if line.startswith("\\fB-"):
            found.update(re.findall(r"\\fB(--[a-z][a-z0-9-]*)\\fR", line))
    return found


def synopsis_options(sections):
    return set(re.findall(r"\\fB(--[a-z][a-z0-9-]*)\\fR", "\n".join(sections.get("SYNOPSIS", []))))


def completion_options(program):
    text = open(f"{source}/data/completions/{program}", encoding="utf-8").read()
    words = " ".join(re.findall(r"compgen -W '([^']*)'", text, re.S))
    return {w.rstrip("=") for w in words.split() if w.startswith("--")}


def taken(program, option):
    """The program does not call the option unknown (its value may be wrong)."""
    args = [f"{build}/{program}", option, "1", "--help"]
    r = subprocess.run(args, capture_output=True, text=True)
    return not re.search(r"(unknown|bad|unrecognized) option:? '?" + re.escape(option) + r"\b",
                         r.stderr)


def compare(program, lists):
    names = list(lists)
    everything = set().union(*lists.values())
    for option in sorted(everything):
        missing = [n for n in names if option not in lists[n]]
        if missing:
            failures.append(f"{program}: {option} is missing from {', '.join(missing)}")
    for option in sorted(everything):
        if not taken(program, option):
            failures.append(f"{program}: {option} is listed but the program refuses it")


for program, completion in (("kdxupdt-cli", True), ("kdxupdt-devsim", True), ("kdxupdt", False)):
    sections = man_sections(program)
    lists = {"--help": help_options(program), "the manual's OPTIONS": man_options(sections)}
    if completion:
        lists["the bash completion"] = completion_options(program)
    for name, found in lists.items():
        if not found:
            failures.append(f"{program}: no options found in {name}")
    compare(program, lists)
    stray = synopsis_options(sections) - lists["the manual's OPTIONS"]
    if stray:
        failures.append(f"{program}: the SYNOPSIS names {sorted(stray)}, not under OPTIONS")
    print(f"{program}: {len(lists['--help'])} options in " + ", ".join(lists))

# Options between a fleet and its processes are for no one else.
for internal in ("--fleet-device", "--image-sha256", "--history-seen"):
    if internal in help_options("kdxupdt-cli") | completion_options("kdxupdt-cli"):
        failures.append(f"kdxupdt-cli: the internal {internal} is offered to users")

for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
