#!/usr/bin/env bash
# Runs the README's recipe for an ensemble on a cluster ("Beyond one machine")
# on a small generated ensemble: its shell lines under GNU parallel, then its
# pandas lines, and checks that the concatenated table equals one run given
# every budget file.
# Usage: tools/ensemble_check.sh KEDUZA KEDUZA_GEN
set -euo pipefail
keduza=$(realpath "$1")
gen=$(realpath "$2")
readme=$(realpath "$(dirname "$0")/../README.md")

# The first sh block and the first python block after the heading.
block() {
  awk -v lang="$1" '
    /^### Beyond one machine/ { inside = 1; next }
    inside && /^### / { exit }
    inside && $0 == "```" lang { taking = 1; next }
    taking && /^```/ { exit }
    taking { print }
  ' "$readme"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/model" "$work/runs"
ln -s "$keduza" "$work/bin/keduza"
"$gen" "$work/model" --compact >/dev/null
cp "$work/model/zones.txt" "$work/"
for f in "$work"/model/budget*.bin; do cp "$f" "$work/runs/"; done

cd "$work"
export PATH="$work/bin:$PATH"
block sh > recipe.sh
block python > recipe.py
test -s recipe.sh && test -s recipe.py
bash -euo pipefail recipe.sh
ls runs/*.bin | xargs -n1 basename | sed 's/\.bin$//' > names.txt
keduza -q --steps=all --runs=names.txt --csv=multi.csv zones.txt runs/*.bin
cmp ensemble.csv multi.csv
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3  # the system's, with its pandas
"$python" recipe.py
echo "ensemble recipe: $(($(wc -l < ensemble.csv) - 1)) rows from $(wc -l < names.txt) runs, as one run gives them"
