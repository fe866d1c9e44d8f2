#!/usr/bin/env bash
# Draws the two splash pictures with ImageMagick. The results are committed; run this only to
# change them. The first must stay a 600 x 400 bitmap of 24 bits per pixel, the second an
# 800 x 700 JPEG.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 600x400 gradient:'#0b2a4a'-'#2f7f9f' \
  -font DejaVu-Sans-Bold -pointsize 64 -fill '#f0f0f0' -gravity center -annotate +0-30 'ROMWELL' \
  -font DejaVu-Sans -pointsize 22 -fill '#c8dce8' -annotate +0+40 'Quillon Inc.  -  firmware loader' \
  -pointsize 14 -annotate +0+150 'Version 1.01' \
  -type TrueColor BMP3:ktb_splash.bmp
convert -size 800x700 gradient:'#3a0d0d'-'#b5562a' \
  -font DejaVu-Sans-Bold -pointsize 96 -fill '#fff4e0' -gravity center -annotate +0-60 'VMK' \
  -font DejaVu-Sans -pointsize 30 -annotate +0+40 'Romwell firmware loader' \
  -pointsize 18 -annotate +0+280 'Version 1.01' \
  -quality 70 vmk_splash.jpg
