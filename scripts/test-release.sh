#!/usr/bin/env bash
# The release as a user gets it. In a copy of this source (the working tree's tracked and untracked
# files): scripts/release.sh --sign with a throw-away certificate; its bridges are built the same
# by a second copy at another path (scripts/test-reproducible.sh); the signature verifies, the
# release's signature put on the built exe gives the released exe, and the signed exe runs under
# Wine; the release records its commit and SOURCE_DATE_EPOCH, in release/ and in the tarball.
# Then, in an empty project whose PATH holds node and npm and no compiler: npm install of the
# released tarball (which carries no development catalogue: the development archive does), the
# README's first-run.mjs without an executable (refused while the
# library is missing, then run with the simulated library placed where a user puts the maker's),
# the same laid out as a packaged Electron app (app.asar, the bridge in app.asar.unpacked), and a
# package of another version refusing the bridge.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
WITH_WINDOWS=1 WITH_RELEASE=1 "$root/scripts/install-deps.sh"
PATH="$("$root/scripts/install-node.sh" linux):$PATH"
work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-release-test-XXXXXX")
catalogue_pid=
cleanup() {
  [[ -z "$catalogue_pid" ]] || kill "$catalogue_pid" 2>/dev/null || true
  WINEPREFIX="$work/wine" /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

source_copy=$work/source
mkdir -p "$source_copy"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 -r ls -d 2>/dev/null | tar -c -T -) |
  tar -x -C "$source_copy"
[[ -d "$root/host/node_modules" ]] || (cd "$root/host" && npm ci --no-audit --no-fund)
ln -s "$root/host/node_modules" "$source_copy/host/node_modules"
[[ -d "$root/.tools" ]] && ln -s "$root/.tools" "$source_copy/.tools"

echo "=== release, signed with a throw-away certificate"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=morvane-bridge test signing" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
epoch=$(git -C "$root" log -1 --format=%ct)
commit="$(git -C "$root" rev-parse HEAD) (a copy of the working tree)"
SOURCE_DATE_EPOCH=$epoch SOURCE_COMMIT=$commit "$source_copy/scripts/release.sh" --sign "$work/cert.pem" "$work/key.pem"
release=$source_copy/release
version=$(sed -n 's/^project(morvane_bridge VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match release/"
grep -qx "version=$version" "$release/RELEASE-INFO.txt" && grep -qxF "commit=$commit" "$release/RELEASE-INFO.txt" &&
  grep -qx "SOURCE_DATE_EPOCH=$epoch" "$release/RELEASE-INFO.txt" || { cat "$release/RELEASE-INFO.txt"; fail "RELEASE-INFO.txt does not say what the release was built from"; }
grep -q ' RELEASE-INFO.txt$' "$release/SHA256SUMS" || fail "SHA256SUMS does not cover RELEASE-INFO.txt"
# The release's bridges against a second build of the source at another path.
"$root/scripts/test-reproducible.sh" "$source_copy"

echo "=== the signed exe"
unzip -q "$release/morvane-bridge-$version-win32-x64.zip" -d "$work/zip"
signed=$work/zip/morvane-bridge-$version-win32-x64/morvane-bridge.exe
osslsigncode verify -CAfile "$work/cert.pem" -in "$signed" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log"; fail "the signature of the released exe does not verify"; }
built=$(awk '$2 == "win32-x64/morvane-bridge.exe" { print $1 }' "$release/BUILT-SHA256SUMS")
[[ "$(sha256sum <"$signed" | cut -d' ' -f1)" != "$built" ]] || fail "the released exe carries no signature"
# The README's check: the released signature put on an exe built from the source (the one of
# build-release here, whose hash BUILT-SHA256SUMS gives) makes the released exe bit for bit.
[[ "$(sha256sum <"$source_copy/build-release/windows/bin/morvane-bridge.exe" | cut -d' ' -f1)" == "$built" ]] ||
  fail "BUILT-SHA256SUMS does not give the exe built"
osslsigncode extract-signature -in "$signed" -out "$work/signature.der" >/dev/null
osslsigncode attach-signature -sigin "$work/signature.der" -in "$source_copy/build-release/windows/bin/morvane-bridge.exe" \
  -out "$work/rebuilt-signed.exe" >/dev/null 2>&1 || true
cmp -s "$signed" "$work/rebuilt-signed.exe" || fail "the released signature on the built exe is not the released exe"
"$root/scripts/check-windows-resources.sh" "$signed" "$version"
# It imports the library as it loads: the simulated one beside it, as a team places the maker's.
tar -xzf "$release/morvane-sdk-simulated-$version.tar.gz" -C "$work"
cp "$work/morvane-sdk-simulated-$version/win32-x64/MorvaneSdk.dll" "$(dirname "$signed")/"
"$root/scripts/version-under-wine.sh" "$signed" "$version" "$work/wine"

echo "=== an app project without a compiler"
user_bin=$work/user-bin
mkdir -p "$user_bin"
for tool in node npm; do ln -s "$(readlink -f "$(command -v $tool)")" "$user_bin/$tool"; done
for compiler in cc gcc g++ c++ clang make; do
  ! PATH=$user_bin command -v "$compiler" >/dev/null || fail "$compiler is on the app's PATH"
done
app=$work/app
mkdir -p "$app"
as_user() { (cd "$1" && shift && env -i HOME="$work/home" PATH="$user_bin" npm_config_cache="$work/npm-cache" \
  npm_config_update_notifier=false "$@"); }
as_user "$app" npm init -y >/dev/null
as_user "$app" npm install --no-audit --no-fund "$release/morvane-bridge-host-$version.tgz" >/dev/null
installed=$app/node_modules/@morvane/bridge-host
cmp -s "$installed/RELEASE-INFO.txt" "$release/RELEASE-INFO.txt" || fail "the tarball does not carry release/RELEASE-INFO.txt"
[[ ! -e "$installed/dist/src/dev" && ! -e "$app/node_modules/.bin/morvane-dev-catalogue" ]] ||
  fail "the tarball carries the development catalogue, which would end up in an app's node_modules and app.asar"
node -e '
  const readme = require("node:fs").readFileSync(process.argv[1], "utf8");
  const sample = /Save\s+this\s+as\s+`first-run\.mjs`[^]*?```js\n([^]*?)```/.exec(readme)?.[1];
  if (sample === undefined) { console.error("the README has no first-run.mjs"); process.exit(1); }
  process.stdout.write(sample);' "$installed/README.md" >"$app/first-run.mjs"

# The development catalogue of the simulated library's archive, as its README.txt says.
"$user_bin/node" "$work/morvane-sdk-simulated-$version/morvane-dev-catalogue.js" >"$work/catalogue.out" &
catalogue_pid=$!
# Its first line is its address: waited for while it runs, up to a bound only a hang reaches.
for _ in $(seq 600); do
  [[ -s "$work/catalogue.out" ]] || ! kill -0 "$catalogue_pid" 2>/dev/null && break
  sleep 0.1
done
catalogue_url=$(head -1 "$work/catalogue.out")
[[ $catalogue_url == http://* ]] || { cat "$work/catalogue.out"; fail "the catalogue server gave no address"; }
first_run() {  # first_run <folder of first-run.mjs>: its output in $work/run.out, its exit code returned
  local code=0
  as_user "$1" CATALOGUE_URL="$catalogue_url" node first-run.mjs >"$work/run.out" 2>&1 || code=$?
  return $code
}

echo "--- the library not yet placed"
! first_run "$app" || fail "first-run.mjs ran without the driver library"
grep -q "libMorvaneSdk.so is not in $installed/bin/linux-x64" "$work/run.out" ||
  { cat "$work/run.out"; fail "the missing library is not named with its folder"; }

echo "--- the simulated library beside the bridge, as the README puts the maker's"
cp "$work/morvane-sdk-simulated-$version/linux-x64/libMorvaneSdk.so" "$installed/bin/linux-x64/"
first_run "$app" || { cat "$work/run.out"; fail "first-run.mjs failed"; }
grep -q "update-driver-finish 100%" "$work/run.out" || { cat "$work/run.out"; fail "first-run.mjs updated nothing"; }
cat "$work/run.out"

echo "--- laid out as a packaged Electron app"
resources=$work/packaged-app/resources
mkdir -p "$resources/app.asar" "$resources/app.asar.unpacked/node_modules/@morvane/bridge-host"
cp -r "$app/node_modules" "$app/first-run.mjs" "$resources/app.asar/"
mv "$resources/app.asar/node_modules/@morvane/bridge-host/bin" "$resources/app.asar.unpacked/node_modules/@morvane/bridge-host/"
first_run "$resources/app.asar" || { cat "$work/run.out"; fail "the packaged layout did not find its unpacked bridge"; }
grep -q "update-driver-finish 100%" "$work/run.out" || { cat "$work/run.out"; fail "the packaged layout updated nothing"; }

echo "--- on Windows Node under Wine, with the released Windows bridge"
# Under Wine the global fetch cannot reach a local server: the test command's preload replaces it
# with one on node:http, as in scripts/test-windows-node.sh.
node_exe=$("$root/scripts/install-node.sh" windows)
[[ -f "$root/host/dist/test/fixtures/wine-global-fetch.js" ]] || (cd "$root/host" && npm run --silent build)
cp "$work/morvane-sdk-simulated-$version/win32-x64/MorvaneSdk.dll" "$installed/bin/win32-x64/"
windows_path() { echo "Z:${1//\//\\}"; }
(cd "$app" && env WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" NODE_SKIP_PLATFORM_CHECK=1 \
  NODE_OPTIONS="--require $(windows_path "$root/host/dist/test/fixtures/wine-global-fetch.js")" \
  CATALOGUE_URL="$catalogue_url" timeout 300 /usr/lib/wine/wine64 "$node_exe" first-run.mjs >"$work/run.out" 2>&1 </dev/null) ||
  { tr -d '\r' <"$work/run.out"; fail "first-run.mjs on Windows Node failed"; }
WINEPREFIX="$work/wine" /usr/lib/wine/wineserver -k 2>/dev/null || true
grep -q "update-driver-finish 100%" "$work/run.out" || { tr -d '\r' <"$work/run.out"; fail "first-run.mjs on Windows Node updated nothing"; }

echo "--- a package of another version refuses the bridge"
# The package's version is compiled into its code (dist/src/package-version.js), not read from package.json.
sed -i "s/packageVersion = '$version'/packageVersion = '$version-other'/" "$installed/dist/src/package-version.js"
grep -q "packageVersion = '$version-other'" "$installed/dist/src/package-version.js" || fail "the package's compiled version is not where the test looks"
! first_run "$app" || fail "a package of another version took the bridge"
grep -q "BridgeVersionError: $installed/bin/linux-x64/morvane-bridge is bridge version $version, but this package (@morvane/bridge-host) is version $version-other" "$work/run.out" ||
  { cat "$work/run.out"; fail "the refusal does not name both versions and the bridge"; }
echo "=== the release as a user gets it: passed"
