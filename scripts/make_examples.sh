#!/bin/sh
# Writes the two bundled example data files with POSIX awk (no other tool needed):
# examples/hills.dat, a Z-only grid, and examples/scatter.dat, scattered X,Y,Z points.
set -eu
cd "$(dirname "$0")/.."
mkdir -p examples

# Two bumps and a ridge on a 60 by 40 grid: asymmetric, so a flip or a transpose shows.
awk 'BEGIN {
    print "! Z-only example made by scripts/make_examples.sh: 40 rows of 60 heights"
    print "TITLE = Two hills and a ridge"
    for (j = 0; j < 40; j++) {
        for (i = 0; i < 60; i++) {
            a = (i - 18) / 9; b = (j - 14) / 7
            c = (i - 44) / 6; d = (j - 26) / 6
            z = 3 * exp(-(a * a + b * b)) + 2 * exp(-(c * c + d * d)) + 0.6 * sin(i / 5 + j / 9)
            printf "%.4f\n", z
        }
        print "NEXT"
    }
}' > examples/hills.dat

# 400 points from a fixed Park-Miller sequence (exact in awk doubles, the same in every awk),
# heights of a tilted saddle with a dimple.
awk 'BEGIN {
    print "! X,Y,Z example made by scripts/make_examples.sh: 400 scattered points"
    seed = 20261215
    for (n = 0; n < 400; n++) {
        seed = (seed * 16807) % 2147483647; x = 10 * seed / 2147483647 - 5
        seed = (seed * 16807) % 2147483647; y = 8 * seed / 2147483647 - 4
        z = 0.15 * (x * x - y * y) + 0.3 * x - 2 * exp(-((x - 1) ^ 2 + (y + 1) ^ 2))
        printf "%.4f %.4f %.4f\n", x, y, z
    }
}' > examples/scatter.dat
