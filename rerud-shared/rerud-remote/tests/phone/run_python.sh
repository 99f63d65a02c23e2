#!/bin/sh
# Runs a test script with Debian's Python (python3-cryptography); exit 77 (skipped) without it.
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
if ! "$PY" -c 'import cryptography' >/dev/null 2>&1; then
  echo "python3 with the cryptography module is not installed" >&2
  exit 77
fi
exec "$PY" "$@"
