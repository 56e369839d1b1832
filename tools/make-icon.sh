#!/usr/bin/env bash
# Draws the tray icon (resources/icon.png) with ImageMagick: a blue rounded square with a bold
# white "T", plain shapes only, so that it still reads at 16 pixels.
#   tools/make-icon.sh [out.png]
set -eu
out=${1:-"$(dirname "$0")/../resources/icon.png"}
convert -size 256x256 xc:none \
  -fill 'rgb(0,122,255)' -draw 'roundrectangle 8,8 247,247 56,56' \
  -fill white -draw 'rectangle 48,52 208,100' -draw 'rectangle 104,52 152,208' \
  -depth 8 -define png:color-type=6 -strip "$out"
