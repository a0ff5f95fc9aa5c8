#!/usr/bin/env bash
# Checks `cmake --install` and the CPack .deb: the executable with its manual page, bash
# completion, copyright and changelog; the version of the VERSION file in the package and in
# `--version`; Depends naming the shared libraries it links and Recommends: nodejs; the page
# read by `man -l` without warnings, the completion answering from the command tree, and
# lintian reporting no errors. Everything happens under a scratch root.
set -euo pipefail
build="$1"
src="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/nuvemo-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
name=nuvemo-desktop-helper
version="$(head -n1 "$src/VERSION" | tr -d '[:space:]')"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed="$(cd "$work/prefix" && find . -type f -o -type l | sort | tr '\n' ' ')"
want="./bin/$name ./share/bash-completion/completions/$name ./share/doc/$name/changelog.gz ./share/doc/$name/copyright ./share/man/man1/$name.1.gz "
[ "$installed" = "$want" ] || fail "install tree holds: $installed"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null)
deb="$(ls "$work"/out/*.deb)"
[ "$(echo "$deb" | wc -l)" = 1 ] || fail "expected one .deb, got: $deb"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), VERSION says $version"
[ "$(dpkg-deb -f "$deb" Recommends)" = nodejs ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libcurl libre2 libyaml-cpp libssl libc6 libstdc++6; do
  case "$depends" in *"$lib"*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
done
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 5 ] || fail "no long description: $(dpkg-deb -f "$deb" Description)"
files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort | tr '\n' ' ')"
[ "$files" = "$(echo "$want" | sed 's|\./|./usr/|g')" ] || fail "package holds: $files"

# Installed into a scratch root, the program runs and reports the package's version.
dpkg -x "$deb" "$work/root"
out="$("$work/root/usr/bin/$name" --version)"
[ "$(echo "$out" | head -n1)" = "$name $version" ] || fail "unexpected --version output: $out"

page="$work/root/usr/share/man/man1/$name.1.gz"
text="$(MANWIDTH=100 MAN_KEEP_FORMATTING= man -E UTF-8 -P cat -l "$page")" || fail "man -l failed"
for want in "NAME" "plugin install <platform>" "import conversations run" "--dry-run" "GLOBAL FLAGS" "PLATFORMS" \
  "claude-desktop" "ENVIRONMENT" "NUVCLI_API_KEY" "NUVCLI_API_BASE_URL" "EXIT STATUS" "130"; do
  case "$text" in *"$want"*) ;; *) fail "manual page lacks \"$want\"" ;; esac
done
warnings="$(man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "man reports: $warnings"

# The completion offers what the command tree holds.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _nuvemo_desktop_helper; echo "${COMPREPLY[*]}"' \
    _ "$work/root/usr/share/bash-completion/completions/$name" "$@"
}
check_completion() {
  local want="$1"; shift
  local got; got="$(complete_words "$@")"
  [ "$got" = "$want" ] || fail "completing '$*' gave '$got', want '$want'"
}
check_completion "install" $name plugin ins
check_completion "claude-code claude-desktop" $name plugin install cl
check_completion "codex" $name --format json import conversations run --platform co
check_completion "json" $name plugin list --format j
check_completion "--dry-run" $name plugin uninstall cursor --dry
check_completion "plugin import help" $name ""

command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
lint="$(lintian --fail-on error --no-tag-display-limit "$deb" 2>&1)" || fail "lintian: $lint"
echo "package ok: $(basename "$deb")"
[ -z "$lint" ] || echo "$lint"
