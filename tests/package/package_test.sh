#!/usr/bin/env bash
# Checks `cmake --install` and the CPack .deb: exactly one file, usr/bin/nuvemo-desktop-helper,
# Depends naming the shared libraries it links, and `--version` running from the unpacked root.
set -euo pipefail
build="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/nuvemo-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed="$(cd "$work/prefix" && find . -type f -o -type l | sort)"
[ "$installed" = "./bin/nuvemo-desktop-helper" ] || fail "install tree holds: $installed"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null)
deb="$(ls "$work"/out/*.deb)"
[ "$(echo "$deb" | wc -l)" = 1 ] || fail "expected one .deb, got: $deb"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libcurl libre2 libyaml-cpp libssl libc6 libstdc++6; do
  case "$depends" in *"$lib"*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
done
files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}')"
[ "$files" = "./usr/bin/nuvemo-desktop-helper" ] || fail "package holds: $files"

dpkg -x "$deb" "$work/root"
out="$("$work/root/usr/bin/nuvemo-desktop-helper" --version)"
case "$out" in "nuvemo-desktop-helper "*) ;; *) fail "unexpected --version output: $out" ;; esac
echo "package ok: $(basename "$deb")"
