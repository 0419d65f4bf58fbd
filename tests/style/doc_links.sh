#!/bin/sh
# Every relative link of the front page and of docs/ leads to a file of the
# tree, and a link with #anchor to a heading of that file (as the web view
# names headings: lower case, punctuation dropped, spaces as '-', a repeat
# numbered -1, -2, ...), so that the way from README.md to each page
# cannot break unseen. A path of the tree named in backticks (`lib/uss.cpp`,
# `tests/e2e/`; from the top or from the page's folder) must be there too:
# files move. The robot commands' block
# must be found where scripts/test-readme takes it from.
#
#   doc_links.sh SOURCE-DIR [PAGE...]
#
# The pages by default: README.md, docs/*.md and every README.md of the
# tree's folders.
set -eu
cd "$1"
shift
[ $# -gt 0 ] || set -- README.md docs/*.md $(git ls-files '*/README.md')

# The anchors of a page, one a line; fenced code is no heading.
anchors() {
    awk '/^```/ { fenced = !fenced; next }
         fenced || !/^#+ / { next }
         {
             h = tolower($0)
             sub(/^#+ +/, "", h)
             gsub(/[^a-z0-9 _-]/, "", h)
             gsub(/ /, "-", h)
             n = seen[h]++
             print (n ? h "-" n : h)
         }' "$1"
}

# The link targets of a page, one a line, outside fenced code and inline
# code spans.
links() {
    awk '/^```/ { fenced = !fenced; next }
         fenced { next }
         {
             line = $0
             gsub(/`[^`]*`/, "", line)
             while (match(line, /\]\([^) ]+\)/)) {
                 print substr(line, RSTART + 2, RLENGTH - 3)
                 line = substr(line, RSTART + RLENGTH)
             }
         }' "$1"
}

# The paths under the tree's top folders a page names in backticks,
# without placeholders (NAME, *) and a :line suffix.
paths() {
    grep -o '`[^` ]*`' "$1" | tr -d '`' |
        grep -E '^(bench|cmake|docs|lib|net|platform|programs|scripts|sim|systemd|tests|vision|worlds)/' |
        grep -vE '[A-Z]{2,}|[*]' | sed 's/:.*//' | sort -u
}

failed=0
for page in "$@"; do
    for path in $(paths "$page"); do
        if [ ! -e "$path" ] && [ ! -e "$(dirname "$page")/$path" ]; then
            echo "$page: names $path, which is not in the tree" >&2
            failed=1
        fi
    done
    dir=$(dirname "$page")
    for link in $(links "$page"); do
        case "$link" in
        *://* | mailto:*) continue ;;
        esac
        file="${link%%#*}"
        anchor=""
        case "$link" in
        *#*) anchor="${link#*#}" ;;
        esac
        target="$page"
        [ -z "$file" ] || target="$dir/$file"
        if [ ! -e "$target" ]; then
            echo "$page: link to $link: no file $target" >&2
            failed=1
        elif [ -n "$anchor" ] && ! anchors "$target" | grep -qxF "$anchor"; then
            echo "$page: link to $link: no heading #$anchor in $target" >&2
            failed=1
        fi
    done
done

if [ -z "$(scripts/test-readme --commands)" ]; then
    echo "scripts/test-readme finds no robot-commands block" >&2
    failed=1
fi
exit "$failed"
