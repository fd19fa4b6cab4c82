#!/usr/bin/env bash
# The shipped bridge builds the same, bit for bit: two copies of this source at different paths
# (one folders deeper, under another name) each build what ships (scripts/build-shipped.sh), one
# after the other, and the SHA-256 of morvane-bridge.exe (mingw-w64 GCC) and of the Linux
# morvane-bridge must match, with neither copy's path inside. Then the Windows exe's version
# resource and manifest are read back and it runs under Wine. REPRODUCIBLE_LINUX=0 leaves out the
# Linux build. Uses the working tree as it is (tracked and untracked files, not the ignored ones).
# test-reproducible.sh <copy> takes <copy>/build-release/<platform> (made by scripts/release.sh in
# a copy of this source at another path) as the first of the two builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
WITH_WINDOWS=1 "$root/scripts/install-deps.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-repro-XXXXXX")
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(morvane_bridge VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

copies=("$work/one/morvane" "$work/two/deeper/still/another-name")
built_dir() { echo "$1/build-$2"; }
if [[ $# -gt 0 ]]; then
  copies=("$(cd "$1" && pwd)" "$work/two/deeper/still/another-name")
  built_dir() { if [[ "$1" == "${copies[0]}" ]]; then echo "$1/build-release/$2"; else echo "$1/build-$2"; fi; }
fi
for copy in "${copies[@]}"; do
  [[ -d "$copy" ]] && continue
  mkdir -p "$copy"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 -r ls -d 2>/dev/null | tar -c -T -) |
    tar -x -C "$copy"
done

platforms=(windows)
[[ "${REPRODUCIBLE_LINUX:-1}" == 1 ]] && platforms+=(linux)
for platform in "${platforms[@]}"; do
  binary=bin/morvane-bridge
  [[ $platform == windows ]] && binary+=.exe
  sums=()
  for copy in "${copies[@]}"; do
    build=$(built_dir "$copy" "$platform")
    if [[ ! -f "$build/$binary" ]]; then
      echo "=== $platform build in $copy"
      "$root/scripts/build-shipped.sh" "$copy" "$build" "$platform"
    fi
    file="$build/$binary"
    if grep -qaF -e "$copy" -e "$work" "$file"; then
      echo "FAIL: $file carries its build path" >&2
      exit 1
    fi
    sums+=("$(sha256sum "$file" | cut -d' ' -f1)")
    echo "${sums[-1]}  $file"
  done
  if [[ "${sums[0]}" != "${sums[1]}" ]]; then
    echo "FAIL: two builds of one source give two different $binary on $platform" >&2
    exit 1
  fi
  echo "=== $platform: both builds give $binary ${sums[0]}"
done

exe="$(built_dir "${copies[0]}" windows)/bin/morvane-bridge.exe"
"$root/scripts/check-windows-resources.sh" "$exe" "$version"
"$root/scripts/version-under-wine.sh" "$exe" "$version" "$work/wine"
