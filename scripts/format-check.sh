#!/usr/bin/env bash
# Fails when a C++ source differs from .clang-format. Left out: the C contract header shared with generated
# code, and the MIPS sources of the test cartridge and the differential programs (C for another compiler).
set -euo pipefail
cd "$(dirname "$0")/.."
# One clang-format run over all files (a process per file takes minutes); its messages name the files.
if output=$(git ls-files -z '*.cpp' '*.h' |
  grep -z -v -e '^libxrt/include/xrt/recomp.h$' -e '^testcart/' -e '^tests/V64Orevad/programs/' |
  xargs -0 clang-format --dry-run -Werror 2>&1); then
  exit 0
fi
bad=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$output" | sort -u)
if [ -z "$bad" ]; then
  echo "$output"
  exit 1
fi
for f in $bad; do
  echo "not formatted: $f (clang-format -i $f)"
done
exit 1
