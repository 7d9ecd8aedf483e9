#!/usr/bin/env python3
"""scripts/gbi_literals.py on source snippets: which written-out numbers count as raw command numbers in a pass."""

import os
import sys
import unittest

SOURCE_DIR = os.environ.get("VESK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "scripts"))

import gbi_literals  # noqa: E402

NUMBERS = gbi_literals.command_numbers(SOURCE_DIR)

CASES = [
    # (what, code, literals found)
    ("case label", "switch (op) { case 0xDA: break; }", ["0xDA"]),
    ("case label, not a command", "switch (index) { case 0x0C: break; }", []),
    ("decimal case label", "switch (index) { case 8: break; }", []),
    ("opcode set", "opcode_set({F3DEX2::Matrix, 0xE4})", ["0xE4"]),
    ("compared with an opcode", "if (walk.opcode() == 0xF6) {}", ["0xF6"]),
    ("compared the other way", "if (0xF6 != opcode) {}", ["0xF6"]),
    ("top byte compared", "if ((w0 >> 24) == 0x01) {}", ["0x01"]),
    ("an opcode constant declared", "constexpr std::uint32_t opcode_matrix = 0xDA;", ["0xDA"]),
    ("a command word", "write(address, 0xE7000000);", ["0xE7000000"]),
    ("a command word with a suffix", "if (w0 == 0xDB080000u) {}", ["0xDB080000u"]),
    ("masks", "w0 & 0xFF000000; w0 & 0xFFFFF000; x = 0xFFFFFFFF;", []),
    ("a mask that is not ones from the top", "(w0 & 0xFF000006u)", ["0xFF000006u"]),
    ("a hash constant", "h * 0x01000193u; h = 0x811C9DC5u;", []),
    ("field values", "if ((w0 & 0xFF) == 8 && w1 == 0x005003C0) {}", []),
    ("comments and strings", '// case 0xDA:\n/* 0xE7000000 */ print("0xE7000000");', []),
]


class RawNumbers(unittest.TestCase):
    def test_command_names_are_read_from_kilns_header(self):
        self.assertIn(0xDA, NUMBERS)
        self.assertIn(0xFF, NUMBERS)
        self.assertNotIn(0xC0, NUMBERS)

    def test_snippets(self):
        for what, code, found in CASES:
            with self.subTest(what):
                self.assertEqual([literal for _, literal in gbi_literals.raw_numbers(code, NUMBERS)], found)

    def test_lines_are_counted_past_comments(self):
        code = "/* one\ntwo */\nint x = 0;\nif (opcode == 0xDE) {}\n"
        self.assertEqual(gbi_literals.raw_numbers(code, NUMBERS), [(4, "0xDE")])

    def test_only_passes_are_read(self):
        self.assertTrue(gbi_literals.is_pass("host/gfx/passes/fog.cpp", ""))
        self.assertTrue(gbi_literals.is_pass("host/dl_tracer.cpp", '#include "host/gfx/passes/dl_walk.h"\n'))
        self.assertFalse(gbi_literals.is_pass("host/window.cpp", '#include "host/core/host_state.h"\n'))
        self.assertFalse(gbi_literals.is_pass("kiln/hle/F3DEX.cpp", '#include "host/gfx/passes/dl_commands.h"\n'))


if __name__ == "__main__":
    unittest.main(verbosity=2)
