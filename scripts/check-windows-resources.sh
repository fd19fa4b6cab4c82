#!/usr/bin/env bash
# Reads the version resource and the manifest back from a built morvane-bridge.exe and checks
# them against the project version: check-windows-resources.sh <exe> <version>
set -euo pipefail
exe=$1
version=$2
resources=$(x86_64-w64-mingw32-windres -i "$exe" -J coff -O rc)
fail() { echo "FAIL: $exe: $1" >&2; exit 1; }
IFS=. read -r major minor patch <<<"$version"
grep -q "FILEVERSION $major, $minor, $patch, 0" <<<"$resources" || fail "no FILEVERSION $version.0"
grep -q "PRODUCTVERSION $major, $minor, $patch, 0" <<<"$resources" || fail "no PRODUCTVERSION $version.0"
for value in "\"FileVersion\", \"$version\"" "\"ProductVersion\", \"$version\"" \
  '"ProductName", "morvane-bridge"' '"OriginalFilename", "morvane-bridge.exe"' \
  '"FileDescription", "' '"LegalCopyright", "Copyright '; do
  grep -qF "VALUE $value" <<<"$resources" || fail "the version resource lacks $value"
done
# The manifest, as windres prints it: each line a quoted text with doubled quotes.
manifest=$(sed -n '/^1 24 /,/^END/p' <<<"$resources")
[[ -n "$manifest" ]] || fail "no manifest (resource type 24, id 1)"
for line in 'requestedExecutionLevel level=""asInvoker"" uiAccess=""false""' \
  'supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""' \
  '>UTF-8</activeCodePage>' '>true</longPathAware>' "version=\"\"$version.0\"\""; do
  grep -qF "$line" <<<"$manifest" || fail "the manifest lacks $line"
done
echo "$exe: version resource $version and manifest as expected"
