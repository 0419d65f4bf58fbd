#!/bin/sh
# About 1 GB on standard output: 500 000 lines of 999 x's, then one line of
# 512 MiB of y's.
x=$(head -c 999 /dev/zero | tr '\0' x)
yes "$x" | head -n 500000
head -c 536870912 /dev/zero | tr '\0' y
echo
