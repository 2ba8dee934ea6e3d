#!/bin/sh
# Installs everything the build, the tests, the cross build, the
# benchmarks, the packages and their checks need on a fresh Debian 12
# machine. Safe to run again. A caller that has run it already (CI, once
# per run) sets KAVLIN_DEPS_INSTALLED=1, and the scripts it then starts
# skip it.
set -eu
[ "${KAVLIN_DEPS_INSTALLED:-}" != 1 ] || exit 0
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  ca-certificates cmake ninja-build g++ pkg-config \
  libgtest-dev libgmock-dev \
  libcurl4-openssl-dev zlib1g-dev nlohmann-json3-dev libcpp-httplib-dev \
  libssl-dev \
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 \
  msitools wixl faketime osslsigncode \
  python3 python3-pefile python3-yaml python3-jsonschema unzip curl hyperfine time ccache golang-go \
  strace tinyproxy openssl iproute2 util-linux clang libclang-rt-14-dev \
  clang-format clang-tidy \
  nginx-core squid iptables libnetfilter-queue-dev \
  dpkg-dev lintian man-db bash-completion zsh fish diffoscope-minimal \
  >/dev/null
