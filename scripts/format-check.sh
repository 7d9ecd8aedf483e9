#!/usr/bin/env bash
# Fails when a C++ source differs from .clang-format. Left out: the C contract header shared with generated
# code, and the MIPS sources of the test cartridge and the differential programs (C for another compiler).
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h' | grep -v -e '^libxrt/include/xrt/recomp.h$' -e '^testcart/' -e '^tests/recomp/programs/')
bad=0
for f in $files; do
  if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f (clang-format -i $f)"
    bad=1
  fi
done
exit $bad
