#!/bin/sh
# scripts/doc-block writes a figure between its marks and nowhere else: the
# block holds the last figure only (written twice, the first is gone), the
# text around it stays as it was, --as-is keeps the lines unindented, the
# commit named is DOC_BLOCK_COMMIT where it is given, and a
# page without the block or a bad name is refused with the page unchanged.
#
#   doc_block.sh SOURCE-DIR
set -eu
block="$1/scripts/doc-block"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
page="$dir/page.md"
failed=0
fail() {
    echo "doc-block: $1" >&2
    failed=1
}

printf '%s\n' "before" "<!-- measured speed -->" "old figure" "<!-- /measured speed -->" \
    "between" "<!-- measured table -->" "<!-- /measured table -->" "after" >"$page"
echo "first 1.0" | "$block" "$page" speed
echo "second 2.0" | "$block" "$page" speed
echo "| a | b |" | "$block" --as-is "$page" table
grep -q "old figure\|first 1.0" "$page" && fail "an earlier figure stayed in its block"
grep -qx "    second 2.0" "$page" || fail "the figure is not in its block, indented"
grep -qx "| a | b |" "$page" || fail "--as-is indented the table"
[ "$(grep -c '^Measured at ' "$page")" -eq 2 ] || fail "not one commit line per block"
# A caller that measured a clean clone names its commit.
echo "third 3.0" | DOC_BLOCK_COMMIT=abc1234 "$block" "$page" speed
grep -q "^Measured at abc1234 on " "$page" || fail "DOC_BLOCK_COMMIT is not the commit named"
for line in before between after "<!-- measured speed -->" "<!-- /measured table -->"; do
    [ "$(grep -cxF "$line" "$page")" -eq 1 ] || fail "the text around the blocks changed: $line"
done

cp "$page" "$dir/kept.md"
rc=0
echo "x" | "$block" "$page" missing 2>/dev/null || rc=$?
[ "$rc" -eq 1 ] || fail "a missing block gave status $rc, not 1"
rc=0
echo "x" | "$block" "$page" 'Bad name' 2>/dev/null || rc=$?
[ "$rc" -eq 2 ] || fail "a bad name gave status $rc, not 2"
cmp -s "$page" "$dir/kept.md" || fail "a refused write changed the page"
exit "$failed"
