#!/usr/bin/env python3
"""The game itself under Wine: the Windows program on the test cartridge with the game library of its settings
folder, driven through its command channel into the course, and its screenshot checked against one of the Linux
program, taken the same way in the same run; then Alt+Enter, pressed on the display's keyboard with xdotool, switches
its window to full screen and back while the game runs on.

  game_run.py LINUX_BUILD WINE_RUN PREFIX PROGRAM STAND_IN SETTINGS OUT

The program runs from a copy in OUT with its resources folder and, as dxil.dll and dxcompiler.dll, the DLL
STAND_IN: Debian builds no Windows DirectX Shader Compiler, which the renderer loads at set-up (its Vulkan path
calls neither). Exits 77 (skipped) when the Linux build lacks the program or the cartridge, or the settings folder
has no game library.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import threading
import zlib

# Frames the game runs before START leaves the intro, then frames into the course before the screenshot.
INTRO_FRAMES = 20
COURSE_FRAMES = 30
WINDOW = "320x240"
# Game frames the window may take to switch after Alt+Enter, far above what it takes; seconds that 5 game frames may
# take after it.
SWITCH_FRAMES = 600
FRAMES_BOUND = 120


def fail(text):
    print("game_run.py: " + text)
    sys.exit(1)


class ProgramEnded(Exception):
    """The program's output ended before the line a step waited for."""


class Channel:
    """A program with --control: one command line at a time, each answered by a line of its own."""

    def __init__(self, command, env, log_path):
        self.log_path = log_path
        self.log = open(log_path, "w")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                        env=env, text=True, encoding="utf-8", errors="replace")
        self.lines = []

    def expect(self, pattern, seconds=None):
        """Reads until a line matches; fails with what the program said once its output ends. With seconds, a program
        that gives no such line within them is ended, and the failure says so."""
        regex = re.compile(pattern)
        ended = []
        timer = None
        if seconds:
            timer = threading.Timer(seconds, lambda: (ended.append(True), self.process.kill()))
            timer.start()
        try:
            for line in self.process.stdout:
                line = line.rstrip("\r\n")
                self.lines.append(line)
                match = regex.search(line)
                if match:
                    return match
        finally:
            if timer:
                timer.cancel()
        self.process.wait()
        self.log.close()
        with open(self.log_path, errors="replace") as err:
            tail = err.read()[-3000:]
        what = ("no line matching %r within %d s: the program was ended" % (pattern, seconds) if ended else
                "the program ended (status %s) before a line matching %r" % (self.process.returncode, pattern))
        raise ProgramEnded("%s:\n%s\n--- standard error ---\n%s" % (what, "\n".join(self.lines[-20:]), tail))

    def send(self, line, pattern, seconds=None):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.expect(pattern, seconds)

    def quit(self):
        self.send("quit", r"\[ctl\] ok quit")
        self.process.stdin.close()
        self.process.wait()
        self.log.close()


def wait_frames(channel, count, seconds=None):
    """The game's frame count once it ran count more frames (within seconds, when given)."""
    return int(channel.send("wait %d" % count, r"\[ctl\] ok wait frames=([0-9]+)", seconds).group(1))


def drive_to_course(channel, shot, then=None):
    """Into the course, then what `then` does with the channel; answers the frame count reached and the screenshot's
    reply."""
    channel.expect(r"\[ctl\] ok ready")
    wait_frames(channel, INTRO_FRAMES)
    channel.send("press START 2 0", r"\[ctl\] ok press START")
    frames = wait_frames(channel, COURSE_FRAMES)
    reply = channel.send("shot " + shot, r"\[ctl\] (ok|err) shot.*")
    if reply.group(1) != "ok":
        fail("no screenshot: " + reply.group(0))
    if then:
        then(channel)
    channel.quit()
    return frames, reply.group(0)


def xdotool(*words):
    """Runs xdotool on the test's display; its output."""
    result = subprocess.run(["xdotool"] + list(words), capture_output=True, text=True)
    if result.returncode != 0:
        fail("xdotool %s failed: %s" % (" ".join(words), result.stderr.strip() or "status %d" % result.returncode))
    return result.stdout


def geometry(window):
    """Place and size of an X window: (x, y, width, height)."""
    values = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).split())
    return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))


def switch_full_screen(channel):
    """Alt+Enter on the display's keyboard, as a player presses it, reaches the program's Win32 switch: the window
    covers the screen while the game runs on, and a second Alt+Enter gives it back its place and size."""
    window = xdotool("search", "--sync", "--onlyvisible", "--name", "Vesk Curbline 3").split()[0]
    screen_width, screen_height = (int(v) for v in xdotool("getdisplaygeometry").split())
    windowed = geometry(window)
    xdotool("windowfocus", "--sync", window)
    for wanted, state in (((0, 0, screen_width, screen_height), "full screen"), (windowed, "windowed")):
        xdotool("key", "alt+Return")
        # The window changes as the main thread takes the key, within some game frames; a game that stops making
        # frames is ended after a bound far above what they take.
        for _ in range(SWITCH_FRAMES // 5):
            reached = wait_frames(channel, 5, FRAMES_BOUND)
            now = geometry(window)
            if now == wanted:
                break
        if now != wanted:
            fail("Alt+Enter did not switch the window to %s: it is %dx%d at %d,%d, not %dx%d at %d,%d" %
                 ((state,) + now[2:] + now[:2] + wanted[2:] + wanted[:2]))
        presented = presents_go_on(channel, state)
        print("Alt+Enter: %s, %dx%d at %d,%d; the game ran on to frame %d, %d frames presented" %
              ((state,) + now[2:] + now[:2] + (reached, presented)))


def presents_go_on(channel, state):
    """The count of presented frames once it grew between two of the status lines the main thread prints each
    second."""
    first = None
    for _ in range(FRAMES_BOUND):
        count = int(channel.expect(r"\[vesk\] status t=[0-9.]+s presented=([0-9]+) ", FRAMES_BOUND).group(1))
        if first is None:
            first = count
        elif count > first:
            return count
    fail("no frame was presented in %d status lines after the switch to %s" % (FRAMES_BOUND, state))


def read_png(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG without interlacing."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(path + " is not a PNG")
    pos = 8
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                fail("%s: a PNG kind this check does not read (depth %d, colour %d)" % (path, depth, colour))
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def at(picture, x, y):
    """The colour at a point of the 320x240 framebuffer, in a picture of any size."""
    width, height, rows = picture
    return rows[min(height - 1, y * height // 240)][min(width - 1, x * width // 320)]


def scene_problems(picture):
    """The course's coarse features (testcart/game/gfx.c): dark sky, light ground, green hills in the fog."""
    problems = []
    sky = at(picture, 250, 60)
    if max(sky) > 40:
        problems.append("sky at (250, 60) is %s, not dark" % (sky,))
    for x, y in ((160, 230), (20, 160)):
        ground = at(picture, x, y)
        if min(ground) < 200:
            problems.append("ground at (%d, %d) is %s, not light" % (x, y, ground))
    hills = at(picture, 40, 114)
    if not hills[1] > hills[0] + 10:
        problems.append("hills at (40, 114) are %s, not green" % (hills,))
    return problems


def cell_means(picture, columns=8, rows=6):
    """Mean colour of each cell of a grid over the picture."""
    width, height, pixels = picture
    means = []
    for row in range(rows):
        for column in range(columns):
            total = [0, 0, 0]
            count = 0
            for y in range(row * height // rows, (row + 1) * height // rows):
                for x in range(column * width // columns, (column + 1) * width // columns):
                    for i in range(3):
                        total[i] += pixels[y][x][i]
                    count += 1
            means.append(tuple(t / max(count, 1) for t in total))
    return means


def main():
    if len(sys.argv) != 8:
        print(__doc__)
        return 2
    linux_build, wine_run, prefix, program, stand_in, settings, out = sys.argv[1:]
    rom = os.path.join(linux_build, "testcart", "vesk3-test.z64")
    linux_program = os.path.join(linux_build, "vesk3")
    library = os.path.join(settings, "game", "vesk3_game_us.dll")
    for needed in (rom, linux_program, library):
        if not os.path.exists(needed):
            print("skipped: %s is missing (the Linux build and the WindowsGame.Library step make it)" % needed)
            return 77
    if not shutil.which("xdotool"):
        fail("xdotool is missing: bash scripts/install-deps.sh installs it")
    shutil.rmtree(out, ignore_errors=True)
    copy = os.path.join(out, "program")
    shutil.copytree(os.path.join(os.path.dirname(program), "resources"), os.path.join(copy, "resources"))
    shutil.copy(program, copy)
    for name in ("dxil.dll", "dxcompiler.dll"):
        shutil.copy(stand_in, os.path.join(copy, name))
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", VESK_SKIP_RENDERER_STEP="1", VESK_MENU_HINT="0",
               HOME=os.path.join(out, "home"))
    os.makedirs(env["HOME"], exist_ok=True)
    # Vulkan on both: Wine's, on lavapipe (Wine's Direct3D 12 lacks the device interface the renderer asks for).
    options = ["--rom", rom, "--control", "--window", WINDOW, "--api", "vulkan"]

    # The Linux program first: the reference, in a settings folder of its own.
    linux_shot = os.path.join(out, "linux.png")
    linux = Channel([linux_program, "--config", os.path.join(out, "linux-settings")] + options, env,
                    os.path.join(out, "linux.err"))
    try:
        drive_to_course(linux, linux_shot)
    except ProgramEnded as ended:
        fail(str(ended))

    windows_shot = os.path.join(out, "windows.png")
    copied_program = os.path.join(copy, os.path.basename(program))
    windows = Channel([wine_run, prefix, copied_program, "--config", settings] + options, env,
                      os.path.join(out, "windows.err"))
    try:
        frames, reply = drive_to_course(windows, windows_shot, switch_full_screen)
    except ProgramEnded as ended:
        fail(str(ended))
    print("Windows program: " + reply)
    if frames < INTRO_FRAMES + COURSE_FRAMES:
        fail("the game ran %d frames, fewer than the %d asked for" % (frames, INTRO_FRAMES + COURSE_FRAMES))

    reference = read_png(linux_shot)
    picture = read_png(windows_shot)
    means = cell_means(picture)
    if max(max(m) - min(m) for m in zip(*means)) < 16:
        fail("the screenshot is blank: every part has the same colour")
    problems = scene_problems(picture)
    # Each part of the picture below the top third as on Linux: the HUD and the markers up there move with the frame
    # number, which differs between the two runs.
    for i, (a, b) in enumerate(zip(cell_means(reference), means)):
        if i >= 16 and max(abs(x - y) for x, y in zip(a, b)) > 12:
            problems.append("part %d of the 8x6 grid: %s on Windows, %s on Linux" %
                            (i, tuple(round(v) for v in b), tuple(round(v) for v in a)))
    if problems:
        fail("the screenshot %s does not show the course as %s does:\n  %s" %
             (windows_shot, linux_shot, "\n  ".join(problems)))
    print("the course after %d frames, as on Linux: %s" % (frames, windows_shot))
    return 0


if __name__ == "__main__":
    sys.exit(main())
