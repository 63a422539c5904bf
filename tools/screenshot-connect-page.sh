#!/usr/bin/env bash
# Screenshots of the connection page for review, in the light and the dark
# colour scheme, under a virtual X server. The page runs in WebKitGTK's
# MiniBrowser from a temporary copy of connect/, with a stand-in command
# bridge that gives scripted answers (the shipped page is not changed).
#   tools/screenshot-connect-page.sh [output folder]   (default: /tmp/okd-screenshots)
# Writes <scheme>-<state>.png for the states "start" (nothing saved) and
# "full" (a saved remote server tested, the Tailscale section shown).
# Installs what it needs when missing (ImageMagick for import, x11-utils, ...).
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-/tmp/okd-screenshots}
browser=${OKD_MINIBROWSER:-/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser}

# What the pictures need, as command and Debian package. What is missing is
# installed as ./dev installs the build's packages (through sudo when not root).
NEEDS=(
  "$browser libwebkitgtk-6.0-4"
  "xvfb-run xvfb"
  "xauth xauth"
  "xwininfo x11-utils"
  "xdotool xdotool"
  "import imagemagick"
  "python3 python3"
)
missing=()
for need in "${NEEDS[@]}"; do
  read -r program package <<<"$need"
  command -v "$program" >/dev/null || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
fi
width=1366
height=1000
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for f in connect/*; do cp "$f" "$work/"; done

# A stand-in for the program's bridge, loaded before connect.js.
cat >"$work/bridge-stub.js" <<'JS'
"use strict";
(function () {
  const full = new URLSearchParams(location.search).has("full");
  const answers = {
    load_saved: { last_server: full ? "http://100.101.102.103:8000" : null },
    helper_available: full,
    tailscale_info: { connected: true, installed: true, ip: "100.101.102.103" },
    test_server: {
      ok: true, origin: "http://100.101.102.103:8000",
      message: "Orvane Keth sunucusu bulundu (sürüm 1.4.2).",
      backend_version: "1.4.2", api_version: 1,
    },
    update_status: { phase: "idle", version: "0.3.15", build: 3015 },
  };
  // The full state also shows a test's answer in the result line.
  if (full) addEventListener("load", () => document.getElementById("test").click());
  window.__OKD_BRIDGE__ = {
    invoke(name) {
      return name in answers ? Promise.resolve(answers[name])
                             : Promise.reject("Command " + name + " not found");
    },
  };
})();
JS
sed -i 's|<script src="connect.js"></script>|<script src="bridge-stub.js"></script>\n<script src="connect.js"></script>|' \
  "$work/index.html"

# Loopback only; the port is picked by the system.
python3 -u -m http.server --bind 127.0.0.1 --directory "$work" 0 >"$work/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do
  port=$(sed -n 's|.*port \([0-9]*\).*|\1|p' "$work/server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "${port:-}" ] || { echo "the page server did not start" >&2; exit 1; }

shoot() {  # scheme state query
  local scheme=$1 state=$2 query=$3 flags=()
  [ "$scheme" = dark ] && flags+=(--dark-mode)
  xvfb-run -a -s "-screen 0 ${width}x${height}x24" bash -c '
    "$1" "${@:6}" "$2" &
    pid=$!
    sleep 4
    # The browser window alone: the largest top-level window on the screen.
    id=$(xwininfo -root -children | awk "/\"MiniBrowser\"|Orvane/ {print \$1; exit}")
    # Without a window manager the browser keeps its default 1024 x 768;
    # the whole screen shows the page down to the Tailscale section.
    if [ -n "$id" ]; then
      xdotool windowsize "$id" "$4" "$5"
      sleep 1
    fi
    import -window "${id:-root}" "$3"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  ' _ "$browser" "http://127.0.0.1:$port/index.html$query" "$out/$scheme-$state.png" \
    "$width" "$height" "${flags[@]}"
  echo "$out/$scheme-$state.png"
}

for scheme in light dark; do
  shoot "$scheme" start ""
  shoot "$scheme" full "?change=1&full=1"
done
