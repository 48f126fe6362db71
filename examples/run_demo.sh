#!/usr/bin/env bash
# Runs KEDUZA on the bundled example model (replies from a file), shows the
# report and checks it against the expected one; a difference fails the demo.
set -euo pipefail
keduza=$(realpath "${1:-build/keduza}")
page="$(dirname "$keduza")/example.html"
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
if [ "$status" -ne 0 ]; then
  exit "$status"
fi
echo "== cmp report0.txt examples/expected-report.txt"
if cmp report0.txt "$here"/expected-report.txt; then
  echo "The report matches examples/expected-report.txt byte for byte: KEDUZA works."
else
  echo "The report DIFFERS from examples/expected-report.txt." >&2
  exit 1
fi

# The same model as simulators often write it today: compact records of
# 64-bit values (marker framing). The report is the same to the byte.
echo "== keduza < replies1cd.txt  (compact records, double precision)"
"$keduza" < replies1cd.txt > /dev/null
cmp report1cd.txt "$here"/expected-report.txt
echo "The report of the compact double-precision file matches too."

# The same model from the command line, without replies: the grid and the
# binary format come from the budget file, every time step in one read.
echo "== keduza -q -o report-cli.txt zones.txt budget1.bin"
"$keduza" -q -o report-cli.txt zones.txt budget1.bin
cmp report-cli.txt "$here"/expected-report.txt
echo "The command-line report matches too."
echo "== keduza -q --steps all --csv=budget.csv --flows-csv=flows.csv zones.txt budget1.bin"
"$keduza" -q --steps all --csv=budget.csv --flows-csv=flows.csv zones.txt budget1.bin
echo "== budget.csv ($(wc -l < budget.csv) lines), the first few:"
head -n 5 budget.csv
echo "== flows.csv ($(wc -l < flows.csv) lines), the first few:"
head -n 3 flows.csv
echo "== keduza -q --steps all --names=names.txt --html=$page zones.txt budget1.bin"
printf '# zone  name\n1 North-west\n2 North-east\n3 South-west\n4 South-east\n' > names.txt
"$keduza" -q --steps all --names=names.txt --html="$page" zones.txt budget1.bin
echo "The budget as a page (open it in any browser): $page"
