#!/usr/bin/env python3
"""scripts/fuzz.sh on planted harnesses (a stand-in cmake; harnesses that pass, crash or lack seeds): every
built harness runs from the plain command, and a failing one is reported without hiding the rest."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

SOURCE = os.environ["VESK_SOURCE_DIR"]


def executable(path, text):
    with open(path, "w") as f:
        f.write("#!/usr/bin/env bash\n" + text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="vesk-fuzz-script-") as root:
        os.makedirs(os.path.join(root, "scripts"))
        shutil.copy(os.path.join(SOURCE, "scripts", "fuzz.sh"), os.path.join(root, "scripts"))
        tools = os.path.join(root, "bin")
        os.makedirs(tools)
        executable(os.path.join(tools, "cmake"), "exit 0\n")
        build = os.path.join(root, "build-fuzz")
        os.makedirs(os.path.join(build, "fuzz"))
        open(os.path.join(build, "build.ninja"), "w").close()
        ran = os.path.join(root, "ran.txt")
        # fuzz_a crashes, fuzz_b has no seed folder, fuzz_c has one, fuzz_d goes on past a finding (fork mode) and
        # ends well.
        executable(os.path.join(build, "fuzz", "fuzz_a"), f'echo a >> "{ran}"; exit 1\n')
        executable(os.path.join(build, "fuzz", "fuzz_d"),
                   f'echo d >> "{ran}"; touch "{os.path.join(build, "fuzz", "fuzz_d-oom-1")}"\n')
        executable(os.path.join(build, "fuzz", "fuzz_b"), f'echo "b $#" >> "{ran}"\n')
        executable(os.path.join(build, "fuzz", "fuzz_c"), f'echo "c ${{@: -1}}" >> "{ran}"\n')
        os.makedirs(os.path.join(root, "tests", "fuzz", "seeds", "c"))
        env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
        result = subprocess.run(["bash", os.path.join(root, "scripts", "fuzz.sh"), "1"], env=env,
                                capture_output=True, text=True)
        lines = open(ran).read().split("\n") if os.path.exists(ran) else []
        if result.returncode == 0:
            failures.append("a crashing harness must fail the run")
        if "fuzz.sh: failed: fuzz_a" not in result.stderr:
            failures.append("the failure is not named: " + result.stderr)
        if "d" not in lines or "fuzz_d" not in result.stderr.split("fuzz.sh: failed:")[-1]:
            failures.append("a harness that wrote a finding fails though it ended well: " + result.stderr)
        if "a" not in lines or "c tests/fuzz/seeds/c" not in lines:
            failures.append("every harness runs, each with its seeds: " + repr(lines))
        # Without a seed folder only the corpus follows the eight options.
        if "b 9" not in lines:
            failures.append("a harness without seeds still runs on its corpus: " + repr(lines))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
