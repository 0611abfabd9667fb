#!/usr/bin/env bash
# The ODT frames-and-shapes gallery for a reviewer: the viewer's windows of generated fixtures (pictures, text
# boxes, shapes, connectors; written by shape-sheet --write-gallery with the ODT package builder) and of the
# drawing gallery files in viewer/odt/shapes/gallery/, rendered through the windowed document over the viewer's
# stylesheet and shot with headless Chromium, set beside LibreOffice's PDF export of the same files rasterised at
# 96 dpi. The page lists what to compare. Installs libreoffice-writer-nogui and poppler-utils when missing; CI never
# runs it. Usage: testing/odt_gallery.sh [OUT_DIR] (default build/ci/odt-gallery); open OUT_DIR/index.html.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/ci/odt-gallery}"
missing=()
command -v soffice >/dev/null 2>&1 || missing+=(libreoffice-writer-nogui)
command -v pdftoppm >/dev/null 2>&1 || missing+=(poppler-utils)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
[ -x /usr/bin/chromium ] || { echo "odt_gallery: /usr/bin/chromium is not installed" >&2; exit 1; }
"$root/scripts/build" ci shape-sheet >/dev/null
sheet="$root/build/ci/tools/shape-sheet"

rm -rf "$out"
mkdir -p "$out/files" "$out/reference"
"$sheet" --write-gallery "$out/files"
cp "$root"/viewer/odt/shapes/gallery/*.fodt "$out/files/"
args=()
for file in "$out"/files/*.fodt; do args+=(--odt-window "$file"); done
"$sheet" --screenshot "$out/viewer.png" "${args[@]}" "$out/viewer.html"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"
refs=""
for file in "$out"/files/*.fodt; do
  name="$(basename "$file" .fodt)"
  soffice -env:UserInstallation="file://$work/profile" --headless --convert-to pdf --outdir "$work/pdf" "$file" \
    >/dev/null 2>&1 || echo "odt_gallery: no PDF of $name" >&2
  if [ -f "$work/pdf/$name.pdf" ]; then
    pdftoppm -r 96 -png "$work/pdf/$name.pdf" "$out/reference/$name"
    refs+="<h2>$name</h2>"
    for png in "$out"/reference/"$name"*.png; do refs+="<img src=\"reference/$(basename "$png")\" alt=\"\">"; done
  fi
done
cat > "$out/index.html" <<HTML
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>ODT frames and shapes gallery</title>
<style>body { margin: 12px; font: 13px sans-serif; } .side { display: flex; gap: 16px; align-items: flex-start; }
.side > div { flex: 1; } img { max-width: 100%; border: 1px solid #ccc; display: block; margin-bottom: 8px; }</style>
</head><body><p>Left: the viewer's windows (<a href="viewer.html">live page</a>) with what each file must show.
Right: the reference PDF export at 96 dpi. Positions relative to the page differ by design; compare the kinds of
placement, sizes, borders, fills, text and connections.</p>
<div class="side"><div><img src="viewer.png" alt=""></div><div>$refs</div></div></body></html>
HTML
echo "odt_gallery: $out/index.html"
