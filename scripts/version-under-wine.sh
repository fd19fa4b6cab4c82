#!/usr/bin/env bash
# Runs a built morvane-bridge.exe under Wine with --version and checks what it says against the
# project version: version-under-wine.sh <exe> <version> <wine prefix>. The exe imports the
# driver library as it loads: MorvaneSdk.dll must be beside it.
set -euo pipefail
exe=$1
version=$2
export WINEPREFIX=$3 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
said=$(/usr/lib/wine/wine64 "$exe" --version | tr -d "\r")
/usr/lib/wine/wineserver -k 2>/dev/null || true
[[ "$said" == "morvane-bridge $version" ]] || { echo "FAIL: under Wine $exe says \"$said\"" >&2; exit 1; }
echo "under Wine, $exe says: $said"
