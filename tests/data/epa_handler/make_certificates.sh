#!/bin/sh
# Makes the server certificates of the EPA handler suite: self-signed, one per kind of
# signature whose channel-binding hash differs. The keys are thrown away.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.pem 2>/dev/null
openssl req -x509 -subj /CN=server.example -days 36500 -key rsa.pem -sha256 \
  -out "$here/server_rsa_sha256.pem"
openssl req -x509 -subj /CN=server.example -days 36500 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes \
  -keyout ec.pem -sha384 -out "$here/server_ecdsa_sha384.pem" 2>/dev/null
openssl req -x509 -subj /CN=server.example -days 36500 -key rsa.pem -sha512 \
  -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:64 -out "$here/server_pss_sha512.pem"
