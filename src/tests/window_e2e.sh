#!/usr/bin/env bash
# The real program in a real window: under Xvfb, voluk starts, the page loads from its own
# scheme, an expression typed into the editor travels the bridge and its chart is drawn.
# Usage: window_e2e.sh VOLUK_BINARY RECORDING ARTIFACT_DIR, with a display (xvfb-run).
# Exit status 77 (skipped) without a display or, outside CI, without the recording.
set -euo pipefail
[[ -n ${DISPLAY:-} ]] || { echo "no display: run under xvfb-run"; exit 77; }
# Under CI (CI=true) the shared recording must be there: its absence fails.
[[ -f $2 ]] || { echo "$2 is absent"; [[ ${CI:-} == true ]] && exit 1; exit 77; }
voluk=$1 recording=$(realpath "$2") artifacts=$3
mkdir -p "$artifacts"
export XDG_DATA_HOME=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$XDG_DATA_HOME"' EXIT

# A desktop launcher passes the file it was opened with; the program starts regardless.
"$voluk" "$recording" >"$artifacts/window-stdout.txt" 2>"$artifacts/window-stderr.txt" &
pid=$!
wid=$(timeout 30 xdotool search --sync --name '^Voluk$' | head -n 1)
[[ -n $wid ]] || { echo "no window titled Voluk"; exit 1; }
sleep 4  # the page loads and draws its editor

# ECharts draws the first series in #5470c6; count the pixels of that colour.
series_pixels() {
  import -window root -crop 800x600+0+0 "$1"
  convert "$1" -fill black +opaque '#5470c6' -fill white -opaque '#5470c6' \
    -format '%[fx:int(mean*w*h)]' info:
}
before=$(series_pixels "$artifacts/window-before-eval.png")

# Click into the editor, type the expression, then Tab to "Compile" and press it.
# Without a window manager, events go to the window under the pointer.
{
  xdotool mousemove --window "$wid" 400 90 click 1
  xdotool type --delay 2 "ds<$recording>"
  xdotool key Tab Return
} 2>/dev/null
for _ in $(seq 1 30); do
  sleep 1
  after=$(series_pixels "$artifacts/window-after-eval.png")
  ((after > 1000)) && break
done
echo "series pixels before: $before, after: $after"
[[ -f $XDG_DATA_HOME/io.github.volukdevteam/commands.db ]] || { echo "setup did not run"; exit 1; }
((before < 100 && after > 1000)) || { echo "no chart drawn"; exit 1; }

# The chart's "save as image" (the toolbox's last icon, at the chart's top right) asks where to
# save through the save dialog, which proposes the page's name; the PNG is written there. The
# click goes to the icon's left half: a press near the window's right edge belongs to the
# overlay scrollbar.
xdotool mousemove --window "$wid" 765 293 click 1 2>/dev/null
dialog=$(timeout 10 xdotool search --sync --name '^Save File$' | head -n 1) || true
[[ -n $dialog ]] || { echo "no save dialog for the chart's image"; exit 1; }
image=$XDG_DATA_HOME/chart.png
{
  xdotool mousemove --window "$dialog" 20 20
  sleep 0.5
  xdotool key ctrl+a
  xdotool type --delay 2 "$image"
  xdotool key Return
} 2>/dev/null
for _ in $(seq 1 20); do
  [[ -s $image ]] && break
  sleep 0.5
done
[[ -s $image ]] || { echo "the chart's image was not written"; exit 1; }
cp "$image" "$artifacts/window-saved-image.png"
image_pixels=$(convert "$image" -fill black +opaque '#5470c6' -fill white -opaque '#5470c6' \
  -format '%[fx:int(mean*w*h)]' info:)
echo "series pixels in the saved image: $image_pixels"
((image_pixels > 1000)) || { echo "the saved image holds no chart"; exit 1; }

# The sidebar's copy button shows 📋 from a colour emoji font: open the sidebar (the button
# spans the page's width at its top) and look for coloured pixels over the cards. Everything
# else there is grey, white or black, and the empty box of a missing glyph would be drawn in
# the button's blue text colour, so the count excludes blue hues.
xdotool mousemove --window "$wid" 400 25 click 1 2>/dev/null
sleep 1.5
import -window root -crop 330x600+0+0 "$artifacts/window-sidebar.png"
emoji=$(convert "$artifacts/window-sidebar.png" -colorspace HSL -separate +channel \
  \( -clone 1 -threshold 35% \) \( -clone 0 -fx 'u>0.5&&u<0.68' -negate \) \
  -delete 0-2 -compose multiply -composite -format '%[fx:int(mean*w*h)]' info:)
echo "coloured pixels over the sidebar: $emoji"
((emoji > 20)) || { echo "the copy button's glyph is not drawn in colour (no colour emoji font?)"; exit 1; }
echo "chart drawn; screenshots in $artifacts"
