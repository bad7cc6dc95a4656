#!/usr/bin/env bash
# examples/auto_balance.lua from end to end, its results read with
# ImageMagick: a balanced photo and one of one colour are left alone, a
# cast is taken off the gray patches while the black band stays black, the
# decision reaches the report page, and a bad --script-arg is refused.
#   auto_balance_test.sh WORKDIR HOST [WRAPPER...]
set -euo pipefail

work=$1
host=$2
shift 2
wrapper=("$@")
here=$(cd "$(dirname "$0")" && pwd)
script=$here/../../../examples/auto_balance.lua
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# shellcheck source=../case_helpers.sh
source "$here/../case_helpers.sh"

# pixel FILE X Y: "r,g,b" as ImageMagick reads it.
pixel() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:; }
same_pixels() { [[ $(compare -metric AE "$1" "$2" null: 2>&1) == 0 ]] || fail "$1 and $2 differ"; }

run 0 --no-default-plugin "$here/make_balance_fixtures.lua" .

run 0 "$script" scene.png scene-out.png
expect_in stdout "scene.png: 120x80, left alone: balanced already"
same_pixels scene.png scene-out.png

run 0 "$script" meadow.png meadow-out.png
expect_in stdout "meadow.png: 120x80, left alone: too little gray to judge a cast (0.0 % near gray)"
same_pixels meadow.png meadow-out.png

run 0 "$script" scene-cast.png cast-out.png
expect_in stdout "scene-cast.png: 120x80, cast corrected: red -20, green 0, blue 20"
# A gray patch is gray again. The black band, (20, 0, 0) under the cast,
# keeps its blue at 0 and loses red only as far as the protected end lets it
# (20 - 20 x 20/32, rounded); ColorCorrection would have made it (0, 0, 20).
[[ $(pixel cast-out.png 30 20) == "70,70,70" ]] || fail "gray patch: $(pixel cast-out.png 30 20)"
[[ $(pixel cast-out.png 5 5) == "8,0,0" ]] || fail "black band: $(pixel cast-out.png 5 5)"

# Half the strength takes half the cast off.
run 0 --script-arg strength=0.5 "$script" scene-cast.png half-out.png
expect_in stdout "cast corrected: red -10, green 0, blue 10"
[[ $(pixel half-out.png 30 20) == "80,70,60" ]] || fail "half strength: $(pixel half-out.png 30 20)"

run 1 --script-arg strength=much "$script" scene-cast.png bad.png
expect_in stderr "--script-arg strength must be a number from 0 to 2, not 'much'"
absent bad.png

# The decision is in the report page's row.
mkdir photos
cp scene.png scene-cast.png photos/
run 0 --batch -o out --report out/report.html "$script" photos
expect_in out/report.html "left alone: balanced already"
expect_in out/report.html "cast corrected: red -20, green 0, blue 20"
echo "auto balance ok"
