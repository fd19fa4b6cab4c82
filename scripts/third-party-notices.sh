#!/usr/bin/env bash
# Writes the third-party notices of the shipped bridges on standard output, taken from what went
# into them: third-party-notices.sh <build folder>... (folders made by scripts/build-shipped.sh).
# The linker's map (morvane-bridge.map) names every object and archive member linked in; the
# compiler's dependency files name the headers compiled in (a header-only library such as the
# JSON one leaves nothing in the map). Each of those files outside the source belongs to a Debian
# package, whose copyright file is the notice.
set -euo pipefail
files=$(
  for build in "$@"; do
    [[ -f "$build/morvane-bridge.map" ]] || { echo "third-party-notices.sh: no $build/morvane-bridge.map" >&2; exit 1; }
    grep -ohE '/usr/[^ ()]+' "$build/morvane-bridge.map"
    # (grep fails for a file without a match.)
    find "$build/exe" -name '*.d' -exec grep -ohE '/usr/[^ :\\]+' {} + || true
    # The JSON headers reach the Windows build through a link in its build folder.
    find "$build/exe" -name '*.d' -exec grep -ohE '[^ :\\]*mingw-w64-deps/include/[^ :\\]+' {} + || true
  done | xargs -r readlink -f | sort -u
)
packages=$( { xargs -r dpkg -S <<<"$files" 2>/dev/null || true; } | cut -d: -f1 | tr ', ' '\n\n' | grep -v '^$' | sort -u)
[[ -n "$packages" ]] || { echo "third-party-notices.sh: found no linked package" >&2; exit 1; }

echo "Third-party notices of morvane-bridge"
echo
echo "The bridge is linked with the parts below (the Windows exe statically: the C++ runtime, the"
echo "GCC runtime and winpthreads; the Linux one with the system's C and C++ runtime), and compiled"
echo "with their headers. Each part's copyright and licence follow, as its Debian package gives them."
for package in $packages; do
  version=$(dpkg-query -W -f='${Version}' "$package")
  echo
  echo "================================================================================"
  echo "$package $version"
  echo "files of it in the build:"
  grep -xF -f <(dpkg -L "$package") <<<"$files" | awk 'NR <= 20 { print "  " $0 } END { if (NR > 20) print "  ... and " NR - 20 " more" }'
  echo "--------------------------------------------------------------------------------"
  copyright=$(readlink -f "/usr/share/doc/$package/copyright" || true)
  if [[ -f "$copyright" ]]; then cat "$copyright"; else echo "(the package has no copyright file)"; fi
done
