#!/usr/bin/env bash
# Writes the photo fixtures of the metadata tests into DIR: a phone-style
# JPEG, a 16-bit PNG with alpha, TIFF files with orientations and density,
# each with EXIF (GPS included), XMP, IPTC, an ICC profile and a density.
# Pixels come from ImageMagick, metadata from exiftool; the ICC profile is
# a Display P3 matrix/gamma profile this script builds itself.
#
# Licence: the script and the files it writes are made for this project
# and may be used under the project's terms; they hold no third-party
# pictures or profiles.
#
# Usage: make_fixtures.sh DIR [FIXTURES]
# With FIXTURES, the directory image_fixtures wrote (camera.dng, and
# rotated.heic and rotated.avif turned by their own transforms), the photo
# formats' files are tagged too: HEIC, AVIF, WebP, JPEG XL and DNG.
set -euo pipefail
dir=${1:?usage: make_fixtures.sh DIR [FIXTURES]}
formats=${2:+$(cd "$2" && pwd)}
mkdir -p "$dir"
cd "$dir"

# An ICC v2 display profile: D50-adapted Display P3 primaries, D65 white
# adapted to D50, a 2.2 gamma curve per channel.
perl -e '
  sub s15 { my $v = shift; return pack("N", int($v * 65536 + ($v < 0 ? -0.5 : 0.5)) & 0xFFFFFFFF) }
  sub xyz { return "XYZ " . pack("N", 0) . s15($_[0]) . s15($_[1]) . s15($_[2]) }
  my $name = "Display P3 (test fixture)";
  my $desc = "desc" . pack("N", 0) . pack("N", length($name) + 1) . $name . "\0"
           . pack("NN", 0, 0) . pack("nC", 0, 0) . ("\0" x 67);
  my $cprt = "text" . pack("N", 0) . "No copyright, test fixture\0";
  my $curv = "curv" . pack("N", 0) . pack("N", 1) . pack("n", int(2.2 * 256)) . "\0\0";
  my @tags = (["desc", $desc], ["cprt", $cprt], ["wtpt", xyz(0.9642, 1.0, 0.8249)],
              ["rXYZ", xyz(0.5151, 0.2412, -0.0011)], ["gXYZ", xyz(0.2920, 0.6922, 0.0419)],
              ["bXYZ", xyz(0.1571, 0.0666, 0.7841)],
              ["rTRC", $curv], ["gTRC", $curv], ["bTRC", $curv]);
  my $offset = 128 + 4 + 12 * @tags;
  my ($table, $data) = (pack("N", scalar @tags), "");
  for my $t (@tags) {
    my ($sig, $bytes) = @$t;
    $bytes .= "\0" while length($bytes) % 4;
    $table .= $sig . pack("NN", $offset + length($data), length($bytes));
    $data .= $bytes;
  }
  my $size = 128 + length($table) + length($data);
  my $header = pack("N", $size) . "none" . pack("N", 0x02100000) . "mntrRGB XYZ "
             . pack("nnnnnn", 2024, 1, 1, 0, 0, 0) . "acsp" . "APPL" . pack("N", 0)
             . "none" . pack("N", 0) . ("\0" x 8) . pack("N", 0)
             . s15(0.9642) . s15(1.0) . s15(0.8249) . "none" . ("\0" x 44);
  binmode STDOUT;
  print $header . $table . $data;
' >p3.icc

# A picture that shows which way is up: a gradient with a red mark at the
# top left and a blue one at the top right.
picture() {
  convert -size "$1" gradient:'#d09050'-'#305080' \
    -fill '#e02020' -draw 'rectangle 2,2 14,8' -fill '#2020e0' -draw 'rectangle 40,2 46,20' "$2"
}

tags=(
  -Make=Fixture -Model="Phone 1" -Software="Fixture Camera 1.0"
  -DateTimeOriginal="2024:05:01 10:20:30" -CreateDate="2024:05:01 10:20:30"
  -ExposureTime=1/120 -FNumber=1.8 -ISO=64 -FocalLength=5.1
  -Artist="A. Photographer" -Copyright="(c) 2024 A. Photographer"
  -GPSLatitude=48.8566 -GPSLatitudeRef=N -GPSLongitude=2.3522 -GPSLongitudeRef=E
  -GPSAltitude=35 -GPSAltitudeRef=0
  -XMP-dc:Creator="A. Photographer" -XMP-dc:Subject=street -XMP-dc:Subject=evening
  -XMP-xmp:Rating=4
  -IPTC:Keywords=street -IPTC:Keywords=evening -IPTC:By-line="A. Photographer"
  -IPTC:City=Paris
  "-ICC_Profile<=p3.icc"
)

# Phone-style JPEG: no JFIF, EXIF with GPS and orientation 6, 4:4:4 at 95.
picture 64x48 phone_base.png
convert phone_base.png -sampling-factor 1x1 -quality 95 phone.jpg
exiftool -q -overwrite_original -JFIF:all= "${tags[@]}" -Orientation#=6 -Comment="a fixture" \
  -XResolution=300 -YResolution=300 -ResolutionUnit=inches phone.jpg

# The same as ImageMagick writes it as PNG: EXIF in eXIf, XMP, IPTC and
# Photoshop blocks as "Raw profile type" text chunks.
convert phone.jpg im_phone.png

# 16-bit RGBA PNG with an iCCP chunk and a density of 300 dpi.
convert phone_base.png \( -size 64x48 gradient:white-'#202020' \) -alpha off \
  -compose CopyOpacity -composite -depth 16 PNG64:alpha16.png
exiftool -q -overwrite_original "${tags[@]}" -XResolution=300 -YResolution=300 \
  -ResolutionUnit=inches -PNG:PixelsPerUnitX=11811 \
  -PNG:PixelsPerUnitY=11811 -PNG:PixelUnits=meters alpha16.png

# TIFF files of each orientation with a density of 300 dpi.
for o in 1 2 3 4 5 6 7 8; do
  convert phone_base.png -depth 8 -density 300 -units PixelsPerInch -compress zip orient$o.tif
  exiftool -q -overwrite_original "${tags[@]}" -Orientation#=$o orient$o.tif
  convert phone_base.png -depth 8 -sampling-factor 1x1 -quality 92 orient$o.jpg
  exiftool -q -overwrite_original "${tags[@]}" -Orientation#=$o orient$o.jpg
done

# 8-bit alpha whose transparent pixels hold an arbitrary colour, as PNG and
# as TIFF.
convert phone_base.png -depth 8 \( -size 64x48 gradient:white-black -fill black \
  -draw 'rectangle 0,30 63,47' \) -alpha off -compose CopyOpacity -composite PNG32:alpha8.png
convert alpha8.png -compress zip alpha8.tif
convert alpha8.png -interlace PNG PNG32:alpha8_adam7.png
convert alpha8.png -compress zip -define tiff:alpha=associated alpha8_associated.tif
# 16-bit premultiplied colours under a faint alpha (3 %), whose high bytes
# alone would not give the colours back.
convert -size 64x4 gradient:red-blue -alpha set -channel A -evaluate set 3% +channel -depth 16 \
  -compress zip -define tiff:alpha=associated alpha16_faint_associated.tif
# Gray and RGB with premultiplied alpha in separate planes, PackBits, as
# Photoshop writes them (ImageMagick premultiplies, tiffcp separates).
convert alpha8.png -colorspace Gray -define tiff:alpha=associated -compress rle gray_alpha.tif
tiffcp -p separate -c packbits gray_alpha.tif gray_alpha_planar.tif
tiffcp -p separate -c packbits alpha8_associated.tif alpha8_planar.tif
rm -f gray_alpha.tif

# A PNG with chunks a PNG editor keeps: oFFs, a private safe-to-copy chunk
# "prVt", and a private unsafe-to-copy one "prVT" that it drops. They go
# after IHDR.
perl -MCompress::Zlib -0777 -e '
  sub chunk { my ($t, $d) = @_; pack("N", length $d) . $t . $d . pack("N", crc32($t . $d)) }
  binmode STDIN; binmode STDOUT;
  my $png = <STDIN>;
  my $extra = chunk("oFFs", pack("NNC", 12, 34, 0)) . chunk("prVt", "safe to copy")
            . chunk("prVT", "not safe to copy");
  substr($png, 33, 0) = $extra;
  print $png;
' <alpha8.png >chunks.png

# A TIFF file whose EXIF and GPS pointers lead back to its first directory.
perl -0777 -e '
  binmode STDIN; binmode STDOUT;
  my $t = <STDIN>;
  my ($u16, $u32) = substr($t, 0, 2) eq "MM" ? ("n", "N") : ("v", "V");
  my $ifd0 = unpack($u32, substr($t, 4, 4));
  for my $i (0 .. unpack($u16, substr($t, $ifd0, 2)) - 1) {
    my $at = $ifd0 + 2 + 12 * $i;
    my $tag = unpack($u16, substr($t, $at, 2));
    substr($t, $at + 8, 4) = pack($u32, $ifd0) if $tag == 34665 || $tag == 34853;
  }
  print $t;
' <orient1.tif >loop.tif

# The phone photo with a Photoshop resource block after its IPTC one whose
# size (2147483632) runs far past the segment's end.
perl -0777 -e '
  binmode STDIN; binmode STDOUT;
  my $j = <STDIN>;
  my $at = index($j, "\xFF\xED");
  my $length = unpack("n", substr($j, $at + 2, 2));
  my $bad = "8BIM" . pack("n", 0x0425) . "\0\0" . pack("N", 2147483632) . ("\x55" x 16);
  substr($j, $at + 2 + $length, 0) = $bad;
  substr($j, $at + 2, 2) = pack("n", $length + length $bad);
  print $j;
' <phone.jpg >bad_resource.jpg

# A TIFF file of two pages.
convert phone_base.png alpha8.png -depth 8 -compress zip pages.tif

# Gray and palette PNGs, a 16-bit gray PNG.
convert phone_base.png -colorspace Gray -depth 8 -define png:color-type=0 gray.png
convert phone_base.png -colorspace Gray -depth 8 -type Palette PNG8:palette_gray.png
convert phone_base.png -colorspace Gray -depth 16 gray16.png

# The photo formats, each shown the way round a phone or camera took it with
# orientation 6 as well: the HEIC and AVIF files turned by their own
# "irot" box (as phones write them), the WebP and JPEG XL files stored on
# their side (cjxl takes the orientation from the PNG's EXIF into the code
# stream, with the ICC profile), and the camera's DNG.
if [[ -n $formats ]]; then
  cp "$formats/rotated.heic" phone.heic
  cp "$formats/rotated.avif" phone.avif
  cp "$formats/camera.dng" camera.dng
  convert phone_base.png -rotate -90 -depth 8 side.png
  convert side.png -quality 92 phone.webp
  exiftool -q -overwrite_original -Orientation#=6 "-ICC_Profile<=p3.icc" side.png
  cjxl -q 92 side.png phone.jxl >/dev/null 2>&1
  for f in phone.heic phone.avif phone.webp phone.jxl camera.dng; do
    exiftool -q -q -overwrite_original "${tags[@]}" -Orientation#=6 "$f"
  done
  rm -f side.png
fi
rm -f phone_base.png
