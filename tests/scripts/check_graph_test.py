#!/usr/bin/env python3
"""scripts/check-graph.py on small planted projects: a clean one passes; a link cycle, an include cycle and
a private header used from another module, a Kiln layer including from a layer above, a window message hook in a
source the build does not list, the host reaching past Kiln's facade and a command number written out in a
display-list pass each fail with their own message."""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("VESK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE_DIR, "scripts", "check-graph.py")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def planted(root, a_links_b=True, b_links_a=False, b_includes="", a_includes='#include "mod_b/b.h"\n'):
    """Two modules, mod_a and mod_b, each one static library in its own folder."""
    write(os.path.join(root, "CMakeLists.txt"),
          "cmake_minimum_required(VERSION 3.25)\nproject(planted LANGUAGES CXX)\n"
          "add_subdirectory(mod_a)\nadd_subdirectory(mod_b)\n")
    write(os.path.join(root, "mod_a", "CMakeLists.txt"),
          "add_library(mod_a STATIC a.cpp a.h a_private.h)\n"
          "target_include_directories(mod_a PUBLIC ${CMAKE_SOURCE_DIR})\n" +
          ("target_link_libraries(mod_a PUBLIC mod_b)\n" if a_links_b else ""))
    write(os.path.join(root, "mod_a", "a.h"), "#pragma once\nint a();\n")
    write(os.path.join(root, "mod_a", "a_private.h"), "#pragma once\nint a_inside();\n")
    write(os.path.join(root, "mod_a", "a.cpp"),
          '#include "mod_a/a.h"\n#include "mod_a/a_private.h"\n' + a_includes + "int a() { return 1; }\n")
    write(os.path.join(root, "mod_b", "CMakeLists.txt"),
          "add_library(mod_b STATIC b.cpp b.h)\ntarget_include_directories(mod_b PUBLIC ${CMAKE_SOURCE_DIR})\n" +
          ("target_link_libraries(mod_b PRIVATE mod_a)\n" if b_links_a else ""))
    write(os.path.join(root, "mod_b", "b.h"), "#pragma once\nint b();\n")
    write(os.path.join(root, "mod_b", "b.cpp"), '#include "mod_b/b.h"\n' + b_includes + "int b() { return 2; }\n")


def planted_kiln(root, base_includes="", windows_only=None):
    """Two Kiln layers, kiln/base and kiln/frame above it; frame links base, nothing links back. With windows_only,
    a source no target of the build lists (as the Windows-only ones) holding that code."""
    write(os.path.join(root, "CMakeLists.txt"),
          "cmake_minimum_required(VERSION 3.25)\nproject(planted LANGUAGES CXX)\n"
          "add_subdirectory(kiln/base)\nadd_subdirectory(kiln/frame)\n")
    for name, links in (("base", ""), ("frame", "target_link_libraries(kiln_frame PUBLIC kiln_base)\n")):
        folder = os.path.join(root, "kiln", name)
        write(os.path.join(folder, "CMakeLists.txt"),
              "add_library(kiln_%s STATIC %s.cpp %s.h)\n"
              "target_include_directories(kiln_%s PUBLIC ${CMAKE_SOURCE_DIR})\n%s" % (name, name, name, name, links))
        write(os.path.join(folder, name + ".h"), "#pragma once\nint %s();\n" % name)
    write(os.path.join(root, "kiln", "base", "base.cpp"),
          '#include "kiln/base/base.h"\n' + base_includes + "int base() { return 1; }\n")
    write(os.path.join(root, "kiln", "frame", "frame.cpp"),
          '#include "kiln/base/base.h"\n#include "kiln/frame/frame.h"\nint frame() { return base(); }\n')
    if windows_only is not None:
        write(os.path.join(root, "kiln", "base", "WindowWin32.cpp"), windows_only)


def planted_host(root, links="kiln", includes="kiln/public/renderer.h", pass_code=None):
    """Kiln's facade (kiln/app with kiln/public) over an inner layer, and a host target in host/ using it; with
    pass_code, Kiln's command names and a display-list pass of the host holding that code."""
    write(os.path.join(root, "CMakeLists.txt"),
          "cmake_minimum_required(VERSION 3.25)\nproject(planted LANGUAGES CXX)\n"
          "add_subdirectory(kiln/frame)\nadd_subdirectory(kiln/app)\nadd_subdirectory(host)\n")
    write(os.path.join(root, "kiln", "frame", "CMakeLists.txt"),
          "add_library(kiln_frame STATIC frame.cpp frame.h)\n"
          "target_include_directories(kiln_frame PUBLIC ${CMAKE_SOURCE_DIR})\n")
    write(os.path.join(root, "kiln", "frame", "frame.h"), "#pragma once\nint frame();\n")
    write(os.path.join(root, "kiln", "frame", "frame.cpp"), '#include "kiln/frame/frame.h"\nint frame() { return 1; }\n')
    write(os.path.join(root, "kiln", "public", "renderer.h"), "#pragma once\nint render();\n")
    write(os.path.join(root, "kiln", "app", "CMakeLists.txt"),
          "add_library(kiln STATIC renderer.cpp ${CMAKE_SOURCE_DIR}/kiln/public/renderer.h)\n"
          "target_include_directories(kiln PUBLIC ${CMAKE_SOURCE_DIR})\n"
          "target_link_libraries(kiln PRIVATE kiln_frame)\n")
    write(os.path.join(root, "kiln", "app", "renderer.cpp"),
          '#include "kiln/public/renderer.h"\n#include "kiln/frame/frame.h"\nint render() { return frame(); }\n')
    sources = "host.cpp"
    if pass_code is not None:
        write(os.path.join(root, "kiln", "base", "GBICommands.h"),
              "#pragma once\nconstexpr uint8_t Matrix = 0xDA;\nconstexpr uint8_t PipeSync = 0xE7;\n")
        write(os.path.join(root, "host", "gfx", "passes", "pass.cpp"), pass_code)
        sources += " gfx/passes/pass.cpp"
    write(os.path.join(root, "host", "CMakeLists.txt"),
          "add_library(vesk_host STATIC %s)\ntarget_link_libraries(vesk_host PRIVATE %s)\n" % (sources, links))
    write(os.path.join(root, "host", "host.cpp"), '#include "%s"\nint host() { return 0; }\n' % includes)


class CheckGraph(unittest.TestCase):
    def run_check(self, plant=planted, **layout):
        with tempfile.TemporaryDirectory() as root:
            plant(root, **layout)
            build = os.path.join(root, "build")
            configured = subprocess.run(["cmake", "-S", root, "-B", build], capture_output=True, text=True)
            self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
            result = subprocess.run([sys.executable, CHECK, "--build", build], capture_output=True, text=True)
            return result.returncode, result.stdout + result.stderr

    def test_a_one_way_project_passes(self):
        code, output = self.run_check()
        self.assertEqual(code, 0, output)
        self.assertIn("no cycle", output)

    def test_a_planted_link_cycle_fails(self):
        code, output = self.run_check(b_links_a=True)
        self.assertEqual(code, 1, output)
        self.assertIn("link graph cycle: mod_a, mod_b (mod_a -> mod_b; mod_b -> mod_a)", output)

    def test_a_planted_include_cycle_fails(self):
        code, output = self.run_check(b_includes='#include "mod_a/a.h"\n')
        self.assertEqual(code, 1, output)
        self.assertIn("include graph cycle: mod_a, mod_b", output)
        self.assertIn("mod_b/b.cpp includes mod_a/a.h", output)
        self.assertNotIn("link graph cycle", output)

    def test_a_private_header_from_another_module_fails(self):
        code, output = self.run_check(a_links_b=False, a_includes="",
                                      b_includes='#include "mod_a/a_private.h"\n')
        self.assertEqual(code, 1, output)
        self.assertIn("private header mod_a/a_private.h included from outside its module: mod_b/b.cpp", output)

    def test_kiln_layers(self):
        code, output = self.run_check(plant=planted_kiln)
        self.assertEqual(code, 0, output)
        # The reach-up is named by file, beside any cycle it makes with the link graph.
        code, output = self.run_check(plant=planted_kiln, base_includes='#include "kiln/frame/frame.h"\n')
        self.assertEqual(code, 1, output)
        self.assertIn("kiln layer base reaches up to frame: kiln/base/base.cpp includes kiln/frame/frame.h", output)

    def test_windows_only_sources_install_no_message_hook(self):
        code, output = self.run_check(plant=planted_kiln, windows_only="int full_screen() { return 0; }\n")
        self.assertEqual(code, 0, output)
        hook = "void* install() { return SetWindowsHookExW(WH_GETMESSAGE, &hook, nullptr, 0); }\n"
        code, output = self.run_check(plant=planted_kiln, windows_only=hook)
        self.assertEqual(code, 1, output)
        self.assertIn("window message hook: kiln/base/WindowWin32.cpp", output)

    def test_the_host_through_kilns_facade_only(self):
        code, output = self.run_check(plant=planted_host)
        self.assertEqual(code, 0, output)
        code, output = self.run_check(plant=planted_host, links="kiln kiln_frame")
        self.assertEqual(code, 1, output)
        self.assertIn("host target vesk_host links kiln_frame: the host links only kiln", output)
        code, output = self.run_check(plant=planted_host, includes="kiln/frame/frame.h")
        self.assertEqual(code, 1, output)
        self.assertIn("host includes a Kiln header that is not public: host/host.cpp includes kiln/frame/frame.h",
                      output)

    def test_display_list_passes_name_their_commands(self):
        named = "int f(unsigned w0)\n{\n  switch (w0 >> 24)\n  {\n  case Matrix: // not 0xDA\n    return 1;\n  }\n" \
                "  return w0 == 0xFF000000 ? 2 : 0;\n}\n"
        code, output = self.run_check(plant=planted_host, pass_code=named)
        self.assertEqual(code, 0, output)
        raw = "int f(unsigned w0)\n{\n  switch (w0 >> 24)\n  {\n  case 0xDA:\n    return 1;\n  }\n" \
              "  return w0 == 0xE7000000 ? 2 : 0;\n}\n"
        code, output = self.run_check(plant=planted_host, pass_code=raw)
        self.assertEqual(code, 1, output)
        self.assertIn("raw command number 0xDA in a display-list pass: host/gfx/passes/pass.cpp:5", output)
        self.assertIn("raw command number 0xE7000000 in a display-list pass: host/gfx/passes/pass.cpp:8", output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
