"""Command numbers written out in the host's display-list passes, which name them through
host/gfx/passes/dl_commands.h (Kiln's names in kiln/base/GBICommands.h, and the host's field readers).

A pass is a file in host/gfx/passes/ or a host file that includes the command header or the walk's header. In a pass,
a raw command number is a hex literal that is one of the header's command numbers and stands in a case label, in an
opcode_set list, in a comparison with an opcode or given to a name with "opcode" in it, or a 32-bit hex literal whose
top byte is the number of an immediate or RDP command (0x80 and up: a command word written out; masks, ones from the
top bit down, excepted). Comments and strings are not read.
scripts/check-graph.py runs it.
"""

import os
import re

NAMES_HEADER = "kiln/base/GBICommands.h"
PASS_FOLDER = "host/gfx/passes/"
PASS_HEADERS = ('"host/gfx/passes/dl_commands.h"', '"host/gfx/passes/dl_walk.h"')

NUMBER_RE = re.compile(r"constexpr\s+(?:std::)?uint8_t\s+\w+\s*=\s*(0x[0-9A-Fa-f]+)\s*;")
COMMENT_OR_TEXT_RE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
HEX = r"0[xX][0-9A-Fa-f]+[uUlL]*"
CASE_RE = re.compile(r"\bcase\s+(" + HEX + r")\s*:")
OPCODE_SET_RE = re.compile(r"\bopcode_set\s*\(\s*\{([^}]*)\}")
OPCODE_OPERAND = r"(?:\w*opcode\w*(?:\s*\(\s*\))?|>>\s*24\s*\)?)"
COMPARED_RE = re.compile(OPCODE_OPERAND + r"\s*(?:==|!=|<=|>=|<|>|=)\s*(" + HEX + r")\b|(" + HEX + r")\s*(?:==|!=|<=|>=|<|>)\s*" +
                         OPCODE_OPERAND)
WORD_RE = re.compile(r"\b0[xX]([0-9A-Fa-f]{8})[uUlL]*\b")
HEX_IN_LIST_RE = re.compile(r"\b(" + HEX + r")")


def command_numbers(source_dir):
    """The command numbers the names header declares; empty when the tree has no such header."""
    try:
        with open(os.path.join(source_dir, NAMES_HEADER), encoding="utf-8") as f:
            return {int(n, 16) for n in NUMBER_RE.findall(f.read())}
    except OSError:
        return set()


def is_pass(path, text):
    if not (path == "host" or path.startswith("host/")):
        return False
    return path.startswith(PASS_FOLDER) or any(("#include " + h) in text for h in PASS_HEADERS)


def value(literal):
    return int(literal.rstrip("uUlL"), 16)


def is_mask(word):
    """Ones from bit 31 down, then zeros."""
    zeros = ~word & 0xFFFFFFFF
    return zeros & (zeros + 1) == 0


def blank(match):
    """A comment or string as spaces (newlines kept, so line numbers stay)."""
    return re.sub(r"[^\n]", " ", match.group(0))


def raw_numbers(text, numbers):
    """(line, literal) of every raw command number in a source text."""
    code = COMMENT_OR_TEXT_RE.sub(blank, text)
    found = []

    def add(position, literal):
        found.append((code.count("\n", 0, position) + 1, literal))

    for m in CASE_RE.finditer(code):
        if value(m.group(1)) in numbers:
            add(m.start(1), m.group(1))
    for m in OPCODE_SET_RE.finditer(code):
        for n in HEX_IN_LIST_RE.finditer(m.group(1)):
            add(m.start(1) + n.start(1), n.group(1))
    for m in COMPARED_RE.finditer(code):
        group = 1 if m.group(1) else 2
        if value(m.group(group)) in numbers:
            add(m.start(group), m.group(group))
    for m in WORD_RE.finditer(code):
        word = int(m.group(1), 16)
        if word >> 24 >= 0x80 and word >> 24 in numbers and not is_mask(word):
            add(m.start(), m.group(0))
    return sorted(set(found))


def problems(source_dir, paths):
    """One line per raw command number in the passes among paths (relative to source_dir)."""
    numbers = command_numbers(source_dir)
    if not numbers:
        return []
    lines = []
    for path in sorted(paths):
        if not path.endswith((".cpp", ".h")):
            continue
        try:
            with open(os.path.join(source_dir, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        if not is_pass(path, text):
            continue
        for line, literal in raw_numbers(text, numbers):
            lines.append("raw command number %s in a display-list pass: %s:%d (name it through "
                         "host/gfx/passes/dl_commands.h)" % (literal, path, line))
    return lines
