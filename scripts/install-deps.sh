#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: packages already present are not fetched again.
set -euo pipefail

packages=(
  g++ cmake ninja-build make pkg-config git python3 dpkg-dev
  nlohmann-json3-dev libsimdjson-dev libyaml-cpp-dev
  libtomlplusplus-dev libcurl4-openssl-dev libssl-dev libre2-dev libfmt-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  # The package test reads the man page with man and checks the .deb with lintian.
  man-db lintian
)
# `make fuzz` builds with a clang whose C++23 library support matches g++ 12's, and libFuzzer.
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang-19 libclang-rt-19-dev)
fi
# `make format` runs the formatter the tree was formatted with.
if [ "${1:-}" = "--format" ]; then
  packages+=(clang-format-14)
fi
# `make check-macos` installs its compiler with npm; a Node.js that brings its own npm will do.
if [ "${1:-}" = "--macos-check" ] && ! command -v npm >/dev/null; then
  packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
