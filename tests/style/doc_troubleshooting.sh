#!/bin/sh
# Every ✗ line that robot-check's cases expect (tests/check/cases.txt) has
# its row in docs/troubleshooting.md, and so has every reason a setting is
# refused for (platform/settings.cpp), so that a new failure cannot miss
# its cause and fix there. A row quotes the line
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

# The reasons: the text of the string literals of each return statement.
awk '/return .*"/ {
         s = $0
         while (s !~ /;[[:space:]]*$/ && (getline more) > 0)
             s = s more
         out = ""
         while (match(s, /"([^"\\]|\\.)*"/)) {
             out = out substr(s, RSTART + 1, RLENGTH - 2)
             s = substr(s, RSTART + RLENGTH)
         }
         gsub(/\\"/, "\"", out)
         print out
     }' platform/settings.cpp | sort -u >"$patterns.lines"
if [ ! -s "$patterns.lines" ]; then
    echo "platform/settings.cpp gives no reason for a refused setting" >&2
    failed=1
fi
while IFS= read -r reason; do
    if ! grep -qF "\`$reason\`" docs/troubleshooting.md; then
        echo "docs/troubleshooting.md has no row for the refused setting's reason: $reason" >&2
        failed=1
    fi
done <"$patterns.lines"
exit "$failed"
