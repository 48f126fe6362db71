#!/usr/bin/env bash
# Runs KEDUZA on the bundled example model (replies from a file) and shows the report.
set -euo pipefail
keduza=$(realpath "${1:-build/keduza}")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/zones.txt "$here"/budget*.bin "$here"/replies*.txt "$work"/
cd "$work"
echo "== keduza < replies0.txt"
status=0
"$keduza" < replies0.txt || status=$?
echo "== exit status $status; report0.txt:"
tr -d '\r' < report0.txt
exit "$status"
