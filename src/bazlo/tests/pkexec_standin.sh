#!/bin/sh
# Stands in for "pkexec" in the store tests. Appends one record per run to
# $VARLO_PKEXEC_LOG: the arguments, NUL-terminated each, then "deb:ok" or
# "deb:bad" for what `dpkg-deb --info` made of the last argument, then a line
# end. Ends with the code in $VARLO_PKEXEC_EXIT, or by SIGTERM when that is
# "signal".
log=${VARLO_PKEXEC_LOG:?}
for a in "$@"; do printf '%s\0' "$a" >>"$log"; done
last=
for a in "$@"; do last=$a; done
if dpkg-deb --info "$last" >/dev/null 2>&1; then echo "deb:ok" >>"$log"; else echo "deb:bad" >>"$log"; fi
case "${VARLO_PKEXEC_EXIT:-0}" in
  signal) kill -TERM $$ ;;
  *) exit "${VARLO_PKEXEC_EXIT:-0}" ;;
esac
