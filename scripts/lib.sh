# Shared set-up for the scripts: installs what a fresh Debian 12 machine lacks, then builds.
# Sourced, not run.

TP_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# valgrind's header lets the command tell that it runs under valgrind, and stay unconfined there.
# CLI11 parses tintpress-batch's options.
TP_BUILD_PACKAGES=(cmake ninja-build g++ zlib1g-dev libdeflate-dev valgrind libcli11-dev)
TP_TEST_PACKAGES=(libgtest-dev python3 python3-png python3-pil libjpeg-turbo-progs imagemagick)
# The batch program's tests run its shards through GNU parallel.
TP_TEST_PACKAGES+=(parallel)
# The fuzz targets (clang with libc++ and the libFuzzer runtime) and the valgrind check.
TP_TEST_PACKAGES+=(clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev valgrind)

# The 64-bit Windows executable: the MinGW-w64 cross compiler with zlib, what fetches and builds
# libdeflate's Debian source for it (scripts/build-libdeflate-mingw), and Wine to test it.
TP_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev make)
TP_TEST_PACKAGES+=("${TP_WINDOWS_PACKAGES[@]}" wine64)

# The 64-bit ARM build: Debian's cross compiler, and qemu's user-mode emulator to test it. The
# arm64 libraries are unpacked from Debian's arm64 packages by scripts/build-arm64.
TP_ARM64_PACKAGES=(g++-aarch64-linux-gnu qemu-user)
TP_ARM64_LIBRARIES=(zlib1g zlib1g-dev libdeflate0 libdeflate-dev libgtest-dev)
TP_TEST_PACKAGES+=("${TP_ARM64_PACKAGES[@]}")

# The proofs on other systems, which skip (saying why) where these cannot be installed: an arm64
# kernel booted under system emulation (scripts/test-arm64-system; its initramfs is a cpio
# archive) and a Debian 13 chroot (scripts/test-debian-next).
TP_ARM64_SYSTEM_PACKAGES=(qemu-system-arm cpio)
TP_DEBIAN_NEXT_PACKAGES=(debootstrap)

# The packages (scripts/package, scripts/package-check): dpkg-shlibdeps computes the .deb's
# dependencies, lintian checks it, devscripts' hardening-check checks its binary's build flags,
# unzip unpacks the Windows zip, and man renders the manual page with its warnings on.
TP_PACKAGE_PACKAGES=(dpkg-dev lintian devscripts unzip man-db groff-base)
TP_TEST_PACKAGES+=("${TP_PACKAGE_PACKAGES[@]}")

# Installs the named Debian packages that are not installed yet.
tp_need() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing ${missing[*]} ..." >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  if ! $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >&2; then
    $sudo apt-get update -q >&2
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
  fi
}

# Configures (once) and builds one preset; build output goes to stderr only on failure.
tp_build() {
  local preset="$1"
  shift
  local log
  log="$(mktemp)"
  if [ ! -f "$TP_ROOT/build/$preset/CMakeCache.txt" ]; then
    if ! (cd "$TP_ROOT" && cmake --preset "$preset" "$@") >"$log" 2>&1; then
      cat "$log" >&2
      rm -f "$log"
      return 1
    fi
  fi
  if ! cmake --build "$TP_ROOT/build/$preset" -j "$(nproc)" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}
