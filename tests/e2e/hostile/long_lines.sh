#!/bin/sh
# The lines patterns.json looks at: 1000 a's and a b, 30 000 a's and a c,
# 50 000 times "ab".
line() { head -c "$1" /dev/zero | tr '\0' "$2"; }
line 1000 a; echo b
line 30000 a; echo c
line 50000 a | sed 's/a/ab/g'; echo
