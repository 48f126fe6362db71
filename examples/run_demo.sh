#!/usr/bin/env bash
# Runs KEDUZA on the bundled example model, from the command line and through
# the dialogue (replies from a file), checks each report against the expected
# one byte for byte (a difference fails the demo) and keeps the outputs in
# OUTDIR.  Usage: examples/run_demo.sh [KEDUZA [OUTDIR]]
set -euo pipefail
keduza=$(realpath "${1:-build-demo/keduza}")
mkdir -p "${2:-build/demo}"
out=$(realpath "${2:-build/demo}")
here=$(cd "$(dirname "$0")" && pwd)
expected="$here/expected-report.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/zones.txt "$here"/budget*.bin "$here"/replies*.txt "$work"/
cd "$work"
printf '# zone  name\n1 North-west\n2 North-east\n3 South-west\n4 South-east\n' > names.txt
cp names.txt "$out"/names.txt

# Same bytes as the expected report, or the demo fails.
check() {
  if cmp -s "$1" "$expected"; then
    echo "   $2 matches examples/expected-report.txt byte for byte."
  else
    echo "$2 DIFFERS from examples/expected-report.txt:" >&2
    cmp "$1" "$expected" >&2 || true
    exit 1
  fi
}

# The command line: the grid and the binary format come from the budget file;
# every figure the exact sum of the file's values, rounded once.
echo "== keduza -o report.txt zones.txt budget1.bin"
"$keduza" -o "$out/report.txt" zones.txt budget1.bin
echo "   the whole model's discrepancy: $(grep 'DISCREPANCY' "$out/report.txt" | tail -n 1 | tr -s ' ')"
# --legacy gives the dialogue's figures (32-bit running sums), to the byte.
echo "== keduza --legacy -o report-legacy.txt zones.txt budget1.bin"
"$keduza" --legacy -o "$out/report-legacy.txt" zones.txt budget1.bin
check "$out/report-legacy.txt" "The command-line report with --legacy"

echo "== keduza -q --steps all --names=names.txt --csv=budget.csv --flows-csv=flows.csv --html=example.html zones.txt budget1.bin"
"$keduza" -q --steps all --names=names.txt --csv="$out/budget.csv" --flows-csv="$out/flows.csv" \
  --html="$out/example.html" zones.txt budget1.bin
echo "   budget.csv: $(wc -l < "$out/budget.csv") lines, the first few:"
head -n 4 "$out/budget.csv" | sed 's/^/     /'
echo "   flows.csv: $(wc -l < "$out/flows.csv") lines, the first few:"
head -n 3 "$out/flows.csv" | sed 's/^/     /'

# The dialogue: seven replies from a file (see examples/replies0.txt).
echo "== keduza < replies0.txt   (the console dialogue)"
"$keduza" < replies0.txt | sed 's/^/   /'
check report0.txt "The dialogue's report"
cp report0.txt "$out/report-dialogue.txt"

# The same model as simulators often write it today: compact records of
# 64-bit values (marker framing). The report is the same to the byte.
echo "== keduza < replies1cd.txt   (compact records, double precision)"
"$keduza" < replies1cd.txt > /dev/null
check report1cd.txt "The compact double-precision file's report"

echo
echo "KEDUZA works. The outputs of the demo:"
for f in report.txt report-legacy.txt report-dialogue.txt budget.csv flows.csv example.html names.txt; do
  echo "  $out/$f"
done
echo "Open the page in any browser: $out/example.html"
