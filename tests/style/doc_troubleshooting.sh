#!/bin/sh
# Every ✗ line that robot-check's cases expect (tests/check/cases.txt) has
# its row in docs/troubleshooting.md, so that a new failure robot-check
# learns to tell cannot miss its cause and fix there. A row quotes the line
# with the variable parts as the words below, each of which stands for any
# text.
#
#   doc_troubleshooting.sh SOURCE-DIR
set -eu
cd "$1"
PLACEHOLDERS="USER videoN PATH GROUP REASON ROBOT_NAME NAME VALUE N 0xNN PIN CHIPS ADDRESS ACCOUNT HOST WxH SSH'S LINE"

patterns=$(mktemp)
trap 'rm -f "$patterns" "$patterns.rows" "$patterns.lines"' EXIT
# The rows' quoted lines as whole-line patterns: the text as it stands,
# the placeholders as any text.
sed -n 's/^| `\(✗ [^`]*\)` |.*/\1/p' docs/troubleshooting.md |
    sed 's/[][\.*^$()+?{}|]/\\&/g' >"$patterns.rows"
for word in $PLACEHOLDERS; do
    sed -i "s/\\b$word\\b/.+/g" "$patterns.rows"
done
mv "$patterns.rows" "$patterns"
if [ ! -s "$patterns" ]; then
    echo "docs/troubleshooting.md quotes no ✗ line of robot-check" >&2
    exit 1
fi

failed=0
sed -n 's/^line \(✗ .*\)/\1/p' tests/check/cases.txt | sort -u >"$patterns.lines"
while IFS= read -r line; do
    if ! printf '%s\n' "$line" | grep -qxEf "$patterns"; then
        echo "docs/troubleshooting.md has no row for: $line" >&2
        failed=1
    fi
done <"$patterns.lines"
exit "$failed"
