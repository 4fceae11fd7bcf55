#!/usr/bin/env bash
# Runs a command as on a system where, of the Japanese faces the package
# accepts, only one is installed: fontconfig is told to reject the files of
# the others. KDX_ONLY_FONT names the face the window must find.
#   with_only_font.sh ipa|vl|noto|takao COMMAND [ARG...]
set -euo pipefail
declare -A package=([ipa]=fonts-ipafont-gothic [vl]=fonts-vlgothic [noto]=fonts-noto-cjk
                    [takao]=fonts-takao-gothic)
declare -A family=([ipa]=IPAPGothic [vl]="VL PGothic" [noto]="Noto Sans CJK JP"
                   [takao]=TakaoPGothic)
only=$1
shift
[ -n "${package[$only]:-}" ] || { echo "with_only_font.sh: no face $only" >&2; exit 2; }
dpkg-query -W -f='${Status}' "${package[$only]}" 2>/dev/null | grep -q 'install ok installed' ||
  { echo "with_only_font.sh: ${package[$only]} is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  echo '<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>'
  echo '<include>/etc/fonts/fonts.conf</include>'
  echo "<cachedir>$work/cache</cachedir><selectfont><rejectfont>"
  # The alternatives' links name whichever face is installed.
  echo '<glob>/usr/share/fonts/truetype/fonts-japanese-*</glob>'
  for other in "${!package[@]}"; do
    [ "$other" = "$only" ] && continue
    dpkg -L "${package[$other]}" 2>/dev/null | grep -E '\.(ttf|otf|ttc)$' |
      sed 's|.*|<glob>&</glob>|' || true
  done
  echo '</rejectfont></selectfont></fontconfig>'
} >"$work/fonts.conf"
FONTCONFIG_FILE=$work/fonts.conf KDX_ONLY_FONT=${family[$only]} "$@"
