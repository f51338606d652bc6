#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the end-to-end peers need.
# Idempotent: packages already present are left as they are.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libbrotli-dev libzstd-dev libssl-dev libboost-dev
  curl nghttp2-client nghttp2-server nginx python3 python3-h2
  libh2o-dev libnghttp2-dev
  gzip brotli zstd libcurl4-openssl-dev
  openssl krb5-kdc krb5-admin-server krb5-user
  python3-websockets wrk haproxy
  nghttp2-proxy
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
