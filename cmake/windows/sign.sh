#!/bin/sh
# Signs one Windows program in place with an Authenticode SHA-256 signature made by osslsigncode,
# with the key and certificate of a PKCS#12 file, and a time stamp from an RFC 3161 service when
# one is named. osslsigncode reads the password from its file itself: it never stands on a
# command line, where every user of the machine could read it in the process list, nor in the
# environment or a log.
# Usage: sign.sh <pkcs12-file> <password-file> <program.exe> [timestamp-url]
set -eu
[ $# -ge 3 ] || { echo "Usage: sign.sh <pkcs12-file> <password-file> <program.exe> [timestamp-url]" >&2; exit 2; }
pkcs12=$1 password_file=$2 program=$3 url=${4:-}
signed="$program.signed"
log="$program.signing.log"
rm -f "$signed"
set -- sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 -n "Caddelow Notifier" \
    -in "$program" -out "$signed"
[ -n "$url" ] && set -- "$@" -ts "$url"
if ! osslsigncode "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$signed" "$log"
    echo "osslsigncode could not sign $program" >&2
    exit 1
fi
rm -f "$log"
mv "$signed" "$program"
echo "Signed $(basename "$program")${url:+, time-stamped by $url}"
