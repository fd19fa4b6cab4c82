#!/usr/bin/env bash
# Makes release/ from this source (a clean clone is enough; it installs what it needs):
#   morvane-bridge-host-<version>.tgz        the host package, carrying the Windows bridge
#                                            (bin/win32-x64) and the Linux one (bin/linux-x64)
#   morvane-bridge-<version>-win32-x64.zip   the Windows bridge alone, for teams that place it
#   morvane-sdk-simulated-<version>.tar.gz   development only: the simulated driver library
#                                            (Windows DLL, Linux shared object), never in the package
#   THIRD-PARTY-NOTICES.txt                  taken from what is linked (scripts/third-party-notices.sh)
#   BUILT-SHA256SUMS                         the bridges as built, before any signature
#   RELEASE-INFO.txt                         what the release was built from: version, commit,
#                                            SOURCE_DATE_EPOCH (also in the package and the zip)
#   SHA256SUMS                               every file of release/
# release.sh --sign CERT KEY signs the Windows exe (osslsigncode; CERT and KEY in PEM) before it
# is packed. The bridges are built by scripts/build-shipped.sh in build-release/; the archives list
# their files sorted and date them from SOURCE_DATE_EPOCH (default: the commit's time), so one
# commit gives the same release every time. Outside a git clone give SOURCE_DATE_EPOCH and
# SOURCE_COMMIT (the commit the source is, as RELEASE-INFO.txt records it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cert= key=
if [[ "${1:-}" == --sign ]]; then
  [[ $# -eq 3 ]] || { echo "usage: release.sh [--sign CERT KEY]" >&2; exit 2; }
  cert=$(readlink -f "$2") key=$(readlink -f "$3")
elif [[ $# -ne 0 ]]; then
  echo "usage: release.sh [--sign CERT KEY]" >&2
  exit 2
fi
WITH_WINDOWS=1 WITH_RELEASE=1 scripts/install-deps.sh
PATH="$(scripts/install-node.sh linux):$PATH"
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}
[[ -n "$SOURCE_DATE_EPOCH" ]] || { echo "release.sh: outside a git clone, give SOURCE_DATE_EPOCH" >&2; exit 2; }
export SOURCE_DATE_EPOCH
if [[ -z "${SOURCE_COMMIT:-}" ]]; then
  SOURCE_COMMIT=$(git rev-parse HEAD 2>/dev/null || true)
  [[ -n "$SOURCE_COMMIT" ]] || { echo "release.sh: outside a git clone, give SOURCE_COMMIT" >&2; exit 2; }
  # Changes to tracked files that are not committed yet are part of what is built.
  git diff --quiet HEAD -- || SOURCE_COMMIT+=" with uncommitted changes"
fi
export TZ=UTC LC_ALL=C
version=$(sed -n 's/^project(morvane_bridge VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

builds=$root/build-release
for platform in windows linux; do
  echo "=== $platform bridge (build-release/$platform)"
  scripts/build-shipped.sh . "$builds/$platform" "$platform"
done
exe=$builds/windows/bin/morvane-bridge.exe
elf=$builds/linux/bin/morvane-bridge

out=$root/release
rm -rf "$out"
mkdir -p "$out"
stage=$(mktemp -d "${TMPDIR:-/tmp}/morvane-release-XXXXXX")
trap 'rm -rf "$stage"' EXIT
scripts/third-party-notices.sh "$builds/windows" "$builds/linux" >"$out/THIRD-PARTY-NOTICES.txt"
(cd "$builds" && sha256sum windows/bin/morvane-bridge.exe linux/bin/morvane-bridge) |
  sed 's| windows/bin/| win32-x64/|; s| linux/bin/| linux-x64/|' >"$out/BUILT-SHA256SUMS"
cat >"$out/RELEASE-INFO.txt" <<TEXT
version=$version
commit=$SOURCE_COMMIT
SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH
date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)
TEXT

shipped_exe=$stage/morvane-bridge.exe
if [[ -n "$cert" ]]; then
  echo "=== signing morvane-bridge.exe"
  # The signing time from SOURCE_DATE_EPOCH as well: one key signs one build the same way twice.
  osslsigncode sign -certs "$cert" -key "$key" -n morvane-bridge -h sha256 -time "$SOURCE_DATE_EPOCH" \
    -in "$exe" -out "$shipped_exe" >/dev/null
else
  cp "$exe" "$shipped_exe"
fi

# Files dated from SOURCE_DATE_EPOCH, modes fixed, names sorted.
settle() { find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +; }
tarball() {  # tarball <folder> <archive>: the folder's content, deterministic
  settle "$1"
  tar -C "$1" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --mode=go-w -cf - . | gzip -n -9 >"$2"
}

echo "=== the host package"
package=$stage/package
mkdir -p "$package/bin/win32-x64" "$package/bin/linux-x64"
cp -r host/package.json host/package-lock.json host/tsconfig.json host/README.md host/src host/tools "$package/"
cp "$out/THIRD-PARTY-NOTICES.txt" "$out/RELEASE-INFO.txt" "$package/"
install -m 755 "$shipped_exe" "$package/bin/win32-x64/morvane-bridge.exe"
install -m 755 "$elf" "$package/bin/linux-x64/morvane-bridge"
[[ -d host/node_modules ]] || (cd host && npm ci --no-audit --no-fund)
ln -s "$root/host/node_modules" "$package/node_modules"
settle "$package"
(cd "$package" && npm pack --silent --pack-destination "$out" >/dev/null)

echo "=== the standalone Windows bridge"
zip_root=$stage/zip/morvane-bridge-$version-win32-x64
mkdir -p "$zip_root"
cp "$shipped_exe" "$out/THIRD-PARTY-NOTICES.txt" "$out/RELEASE-INFO.txt" "$zip_root/"
settle "$stage/zip"
(cd "$stage/zip" && find . -type f | sort | zip -X -D -q "$out/morvane-bridge-$version-win32-x64.zip" -@)

echo "=== the simulated library, for development"
dev=$stage/dev/morvane-sdk-simulated-$version
mkdir -p "$dev/win32-x64" "$dev/linux-x64"
cp "$builds/windows/bin/MorvaneSdk.dll" "$dev/win32-x64/"
cp "$builds/linux/bin/libMorvaneSdk.so" "$dev/linux-x64/"
# The catalogue the simulated library reads, as one script that needs only Node.js: kept out of
# the package, which ends up in an app's node_modules and app.asar.
host/node_modules/.bin/esbuild host/src/dev/catalogue-cli.ts --bundle --platform=node --target=node20 \
  --log-level=warning --outfile="$dev/morvane-dev-catalogue.js"
chmod 755 "$dev/morvane-dev-catalogue.js"
cat >"$dev/README.txt" <<TEXT
The simulated MorvaneSdk library of morvane-bridge $version, for development and tests only.
Put it where the maker's library goes (beside the bridge, see the host package's README) to build
and try an app before it has the maker's library. Never ship it: it is not the maker's library.
morvane-dev-catalogue.js is its driver download site on 127.0.0.1: run it with Node.js 20.3 or
later; it prints the catalogue's URL, to give init as sdkConfigUrl, and serves until stopped.
TEXT
tarball "$stage/dev" "$out/morvane-sdk-simulated-$version.tar.gz"

(cd "$out" && sha256sum -- * | grep -v ' SHA256SUMS$' >SHA256SUMS)
echo "=== release/"
cat "$out/SHA256SUMS"
