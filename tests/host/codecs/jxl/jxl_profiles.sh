#!/usr/bin/env bash
# JPEG XL files of photos with an ICC profile (Adobe RGB), against libjxl's
# own tools, vips, ImageMagick and exiftool: the host's lossy files are XYB
# (jxlinfo), about the size of vips's at the same quality, and carry the
# photo's profile (jxlinfo: its size); every lossy file, the host's,
# cjxl's (turned by its orientation) and vips's, reads back in that
# profile's space, with the profile kept, as djxl renders it in Rec. 2020 and
# ImageMagick converts it; colours beyond sRGB's gamut survive; lossless
# files come back exact. A profile Little CMS cannot convert to gives sRGB;
# one no conversion starts from gives a file of the photo's own values.
#   jxl_profiles.sh WORKDIR HOST SAMPLE [WRAPPER...]
set -euo pipefail

work=$1 host=$2 sample=$3
shift 3
wrapper=("$@")
here=$(cd "$(dirname "$0")" && pwd)
adobe=/usr/share/color/icc/compatibleWithAdobeRGB1998.icc
rm -rf "$work" && mkdir -p "$work" && cd "$work"
# shellcheck source=../../case_helpers.sh
source "$here/../../case_helpers.sh"

# ImageMagick's difference of two pictures as a fraction of full scale
# (METRIC: MAE the mean, PAE the largest); compare exits 1 when they differ
# at all, so only the number in its answer counts.
difference() {
  { compare -metric "$1" "$2" "$3" null: 2>&1 || true; } | sed -n 's/^[0-9.e+-]* (\([0-9.e+-]*\))$/\1/p'
}

# within METRIC A B LIMIT WHAT: the difference is at most LIMIT levels of 255.
within() {
  local d
  d=$(difference "$1" "$2" "$3")
  awk -v d="$d" -v l="$4" 'BEGIN { exit !(d != "" && d * 255 <= l) }' ||
    fail "$5: $1 ${d:-?} x 255, more than $4"
  echo "ok: $5: $1 $(awk -v d="$d" 'BEGIN { printf "%.2f", d * 255 }') levels"
}

same_icc() {
  cmp -s "$1" profile.icc || fail "$2 does not carry the photo's ICC profile"
  echo "ok: $2 carries the photo's ICC profile"
}

# The file as djxl renders it (in Rec. 2020, a gamut around Adobe RGB's,
# with its gamma), converted by ImageMagick into the profile's space.
rendered() {
  djxl "$1" --color_space=RGB_D65_202_Rel_g0.45470 rec2020.png >/dev/null 2>&1 ||
    fail "djxl cannot render $1"
  convert rec2020.png -profile "$adobe" -depth 8 "$2"
}

# read_back FILE.jxl OUT.png: the host reads FILE and writes its pixels and
# ICC profile as PNG; the profile is the photo's and the pixels are djxl's.
read_back() {
  run 0 --no-default-plugin "$here/jxl_resave.lua" "$1" "$2"
  exiftool -b -ICC_Profile "$2" >kept.icc
  same_icc kept.icc "the host's reading of $1"
  rendered "$1" "djxl_$2"
  # Two 8-bit renderings apart, through different colour conversions.
  within MAE "djxl_$2" "$2" 1 "$1 read back against djxl's rendering"
  within PAE "djxl_$2" "$2" 16 "$1 read back against djxl's rendering"
}

# The sample in Adobe RGB, and gradients between the primaries of Adobe
# RGB, whose greens and cyans lie beyond sRGB's gamut.
vips icc_transform "$sample" photo.png "$adobe"
convert -size 96x32 gradient:'#00ff00'-'#ff0000' \( -size 96x32 gradient:'#0000ff'-'#00ffff' \) \
  -append -profile "$adobe" vivid.png
exiftool -b -ICC_Profile photo.png >profile.icc
cmp -s <(exiftool -b -ICC_Profile vivid.png 2>/dev/null) profile.icc || fail "the fixtures' profiles differ"

# name, the mean difference from the original allowed (in levels of 255;
# vivid.png through sRGB would be 22 levels off)
while read -r name mean; do
  run 0 --no-default-plugin "$here/jxl_resave.lua" $name.png $name.jxl 90
  info=$(jxlinfo $name.jxl)
  [[ $info == *", lossy, "* && $info != *lossless* ]] || fail "$name.jxl is not lossy XYB: $info"
  [[ $info == *"Color space: $(stat -c %s profile.icc)-byte ICC profile"* ]] ||
    fail "$name.jxl does not carry the photo's ICC profile: $info"
  echo "ok: jxlinfo: $name.jxl is lossy, with the photo's ICC profile"
  read_back $name.jxl ${name}_back.png
  within MAE $name.png ${name}_back.png "$mean" "$name.jxl against $name.png"
done <<'CASES'
photo 2.5
vivid 6
CASES

# About the size of vips's at the same quality; coded in RGB, the host's
# files were 2.2 to 2.6 times as large.
for quality in 95 90 75; do
  run 0 --no-default-plugin "$here/jxl_resave.lua" photo.png host_q$quality.jxl $quality
  vips copy photo.png "vips_q$quality.jxl[Q=$quality]"
  host_size=$(stat -c %s host_q$quality.jxl) vips_size=$(stat -c %s vips_q$quality.jxl)
  ((host_size * 100 <= vips_size * 105)) ||
    fail "quality $quality: the host wrote $host_size bytes, vips $vips_size"
  echo "ok: quality $quality: the host wrote $host_size bytes, vips $vips_size"
done

# Lossy files of other writers: cjxl's of the photo turned by orientation 6
# in its EXIF (cjxl takes it into the code stream), vips's.
cp photo.png side.png
exiftool -q -overwrite_original -Orientation#=6 side.png
cjxl -q 90 side.png cjxl.jxl >/dev/null 2>&1
read_back cjxl.jxl cjxl_back.png
read_back vips_q90.jxl vips_back.png

# Gray: cjxl codes the gray profile (linear, D50 white) as libjxl's own
# description, which libjxl renders with a D65 white only; the host
# converts, gray as before, with the gray profile.
convert "$sample" -colorspace Gray -depth 8 -profile /usr/share/color/icc/Gray.icc gray.png
cjxl -q 90 gray.png gray.jxl >/dev/null 2>&1
run 0 --no-default-plugin "$here/jxl_resave.lua" gray.jxl gray_back.png
djxl gray.jxl gray_djxl.png >/dev/null 2>&1 || fail "djxl cannot read gray.jxl"
within PAE gray_djxl.png gray_back.png 1 "gray.jxl read back against djxl's rendering"
[[ $(exiftool -s3 -ColorSpaceData gray_back.png) == GRAY ]] || fail "gray_back.png lacks a gray profile"
echo "ok: gray_back.png has a gray profile"

# A profile Little CMS cannot convert to (an input profile with a lookup
# table to XYZ only, written with Little CMS: sRGB sampled on a 9-point
# grid): the pixels come in sRGB as djxl renders them, with an sRGB profile.
convert "$sample" +profile '*' -profile "$here/../../data/lut_only_input.icc" lut_only.png
run 0 --no-default-plugin "$here/jxl_resave.lua" lut_only.png lut_only.jxl 90
run 0 --no-default-plugin "$here/jxl_resave.lua" lut_only.jxl lut_only_back.png
djxl lut_only.jxl --color_space=RGB_D65_SRG_Rel_SRG lut_only_djxl.png >/dev/null 2>&1 ||
  fail "djxl cannot read lut_only.jxl"
within PAE lut_only_djxl.png lut_only_back.png 1 "lut_only.jxl read back against djxl's sRGB"
[[ $(exiftool -s3 -ProfileDescription lut_only_back.png) == RGB_D65_SRG_Rel_SRG ]] ||
  fail "lut_only_back.png: $(exiftool -s3 -ProfileDescription lut_only_back.png), not sRGB"
echo "ok: lut_only_back.png has libjxl's sRGB profile"

# A profile no colour conversion starts from (the fuzz seed's 132-byte stub:
# no colour model, no tags), which libjxl aborts on when it derives XYB: a
# lossy save codes the photo's own values instead (libjxl gives no profile
# back for that stub, so the file reads as untagged).
stub="$here/../../../../fuzz/corpus/fuzz_load_bitmap/png-metadata"
run 0 --no-default-plugin "$here/jxl_resave.lua" "$stub" stub.jxl 90
convert "$stub" -depth 8 stub.png 2>/dev/null
run 0 --no-default-plugin "$here/jxl_resave.lua" stub.jxl stub_back.png
within PAE stub.png stub_back.png 16 "stub.jxl (2x2, lossy) read back"

# Lossless: the photo's own values, exact.
run 0 --no-default-plugin "$here/jxl_resave.lua" photo.png lossless.jxl lossless
[[ $(jxlinfo lossless.jxl) == *"(possibly) lossless"* ]] || fail "lossless.jxl: $(jxlinfo lossless.jxl)"
run 0 --no-default-plugin "$here/jxl_resave.lua" lossless.jxl lossless_back.png
exiftool -b -ICC_Profile lossless_back.png >kept.icc
same_icc kept.icc "the host's reading of lossless.jxl"
within PAE photo.png lossless_back.png 0 "lossless.jxl read back"
echo "jxl profiles ok"
