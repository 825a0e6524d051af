#!/bin/sh
# Signs a PE file in place with Authenticode (osslsigncode, SHA-256):
#   authenticode_sign.sh OSSLSIGNCODE PKCS12 NAME URL TIMESTAMP_URL FILE
# The PKCS#12 file's password is read from the environment variable
# TOLLIVO_AUTHENTICODE_PASSWORD (unset or empty: a file without password)
# and handed over on a pipe, so it shows in no command line, build file or
# cache. TIMESTAMP_URL empty: no timestamp (the signature then stops being
# valid when the certificate expires).
set -eu
tool=$1 p12=$2 name=$3 url=$4 ts=$5 file=$6
out="$file.signing"
rm -f "$out"
# A failed signing leaves the file as it was and no partial output.
trap 'rm -f "$out"' EXIT
set -- sign -pkcs12 "$p12" -h sha256 -n "$name" -i "$url"
[ -n "$ts" ] && set -- "$@" -ts "$ts"
if [ -n "${TOLLIVO_AUTHENTICODE_PASSWORD:-}" ]; then
  printf '%s' "$TOLLIVO_AUTHENTICODE_PASSWORD" | "$tool" "$@" -readpass /dev/stdin -in "$file" -out "$out" >/dev/null
else
  "$tool" "$@" -in "$file" -out "$out" >/dev/null
fi
mv -f "$out" "$file"
