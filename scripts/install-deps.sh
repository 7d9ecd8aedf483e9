#!/usr/bin/env bash
# Installs the Debian packages this tree needs. Idempotent.
#   bash scripts/install-deps.sh --run   what building the program and running it on the test cartridge needs (the
#                                        run command)
#   bash scripts/install-deps.sh         that and what the tests, benchmarks and the Windows cross build add (the
#                                        test command)
set -euo pipefail

case "${1:-}" in
  --run) WITH_TESTS=0 ;;
  "") WITH_TESTS=1 ;;
  *)
    echo "usage: bash scripts/install-deps.sh [--run]" >&2
    exit 2
    ;;
esac

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

RUN_PACKAGES=(
  # build
  cmake ninja-build g++ ccache mold pkg-config
  # the game library's compiler
  clang-14
  # libraries
  libsdl2-dev nlohmann-json3-dev libfmt-dev libfreetype-dev zlib1g-dev libzstd-dev libstb-dev
  libxxhash-dev libconcurrentqueue-dev libimgui-dev libvulkan-dev libvulkan-volk-dev libasmjit-dev
  libglm-dev libtomlplusplus-dev libtinyxml2-dev libx11-dev
  # shaders
  glslang-tools spirv-tools spirv-cross spirv-headers
  # the test cartridge
  gcc-mips-linux-gnu binutils-mips-linux-gnu
  # the settings menu's faces and their fallback
  fonts-lato fonts-dejavu-core
  # the inspector's file dialogs
  zenity
  # the run without a display: the virtual display and its screenshots
  xvfb xauth x11-apps imagemagick
)
TEST_PACKAGES=(
  # checks and sanitizer builds
  clang-format libclang-rt-14-dev lld-14 git python3
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev vulkan-validationlayers vulkan-tools
  # driving windows in the checks (scripts/file-dialog-check.sh, scripts/sanitize-run.sh)
  xdotool
  # a desktop's panel in the window tests (xprop sets the screen's usable area)
  x11-utils
  # differential tests of translated code
  qemu-user
  # Windows build, its zlib, its GoogleTest (built from the sources) and Wine to run its test programs
  g++-mingw-w64-x86-64 libz-mingw-w64-dev googletest wine wine64
  # fetching the Debian sources of the Windows program's libraries (add_deb_src)
  dpkg-dev
)
PACKAGES=("${RUN_PACKAGES[@]}")
if [ "$WITH_TESTS" = 1 ]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi

# The address of the machine's configured Debian source: the first URIs line of debian.sources (as Debian's images
# write it), else the first "deb" line of sources.list for bookworm (as the installer and debootstrap write it; its
# "[option=value ...]" skipped).
debian_uri() {
  local src=/etc/apt/sources.list.d/debian.sources
  if [ -f "$src" ]; then
    awk '/^URIs:/ {print $2; exit}' "$src"
  elif [ -f /etc/apt/sources.list ]; then
    awk '{ sub(/\[[^]]*\]/, "") } $1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list
  fi
}

# A package source of the project's, derived from the machine's own configured Debian source (the machine's lists
# stay as they are): add_source_list NAME TYPE SUITE writes /etc/apt/sources.list.d/NAME.sources. Returns 1 when the
# list is there already or no Debian source is configured.
add_source_list() {
  local list=/etc/apt/sources.list.d/$1.sources
  [ -f "$list" ] && return 1
  local uri
  uri=$(debian_uri)
  [ -n "$uri" ] || return 1
  printf 'Types: %s\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$2" "$uri" "$3" | $SUDO tee "$list" >/dev/null
}

# Mesa's lavapipe from bookworm-backports: descriptor indexing and ray tracing.
add_backports() {
  add_source_list vesk-backports deb bookworm-backports || true
}

# The Windows program's SDL2, zstd, FreeType, Dear ImGui and asmjit are built from Debian's own source packages
# (scripts/windows-package.sh).
add_deb_src() {
  add_source_list vesk-sources deb-src bookworm
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
need_mesa=1
if dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null | grep -q bpo; then need_mesa=0; fi
echo "install-deps: ${#PACKAGES[@]} packages asked for, ${#missing[@]} missing${missing[*]:+: ${missing[*]}}"

if [ ${#missing[@]} -gt 0 ] || [ $need_mesa = 1 ]; then
  add_backports
  $SUDO apt-get update -q
  if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  if [ $need_mesa = 1 ]; then
    $SUDO apt-get install -y -q --no-install-recommends -t bookworm-backports mesa-vulkan-drivers ||
      $SUDO apt-get install -y -q --no-install-recommends mesa-vulkan-drivers
  fi
fi

# The test command's step: Debian's sources, which the Windows program's build fetches with apt-get source.
if [ "$WITH_TESTS" = 1 ] && add_deb_src; then
  $SUDO apt-get update -q
fi
