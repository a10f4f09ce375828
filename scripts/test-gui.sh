#!/usr/bin/env bash
# The desktop window test: starts the application under Xvfb and a private D-Bus session with
# the self-test hook (VANTOREL_SELFTEST), then checks the report it writes: window size and
# minimum size and the page's size in it (the browser tests' smallest screen), centring, the page served from the embedded files (fonts included) under its
# policy, command round trips through the real bridge, hooks planted by the page never seeing
# the launch key, messages without the launch key never reaching the router, the permission
# refusal, a navigation to another origin refused by the shell, size figures whose decimal
# point can be seen in WebKitGTK, "navigate" from a menu item and from its accelerator, the editing keys left to the
# page's text fields, the view header as a window drag area, and the shell's views: the
# Overview at start, the Space Map after Ctrl+2 and Settings after Ctrl+, (hash and header
# checked), and an application icon drawn through the real GTK main loop from a fixture bundle.
# Also checks that a start-up without a display stops with status 101. Saves
# artifacts/gui/window.png, smallest.png (the window at its minimum size), overview.png, space.png,
# settings.png and about.png (the About dialog, which must show the application's icon).
#
# Fails when no X server can be started: a window test that cannot run has not passed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${VANTOREL_BUILD_DIR:-$root/build}
app=$build/app/vantorel
out=$root/artifacts/gui

if [ ! -x "$app" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  ninja -C "$build" vantorel
fi

if ! command -v xvfb-run >/dev/null || ! xvfb-run -a true >/dev/null 2>&1; then
  echo "FAIL: no X server can be started here (xvfb-run missing or failing);" \
    "bash scripts/install-deps.sh installs xvfb and xauth"
  exit 1
fi

work=$(mktemp -d /tmp/vantorel-gui.XXXXXX)
# The page asks for the icon of a bundle at this fixed path (its script cannot read ours).
fixture=/tmp/vantorel-gui-fixture
trap 'rm -rf "$work" "$fixture"' EXIT
rm -rf "$fixture"
python3 - "$fixture/Icon Fixture.app" <<'PY'
import os, struct, sys, zlib
bundle = sys.argv[1]
def png(side, rgb):
    row = b"\0" + bytes(rgb + (255,)) * side
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * side)) + chunk(b"IEND", b""))
members = b"".join(kind + struct.pack(">I", len(data) + 8) + data
                   for kind, data in [(b"ic10", png(1024, (20, 120, 200))), (b"ic07", png(128, (20, 120, 200)))])
os.makedirs(os.path.join(bundle, "Contents", "Resources"))
with open(os.path.join(bundle, "Contents", "Info.plist"), "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>'
            '<key>CFBundleIconFile</key><string>AppIcon</string></dict></plist>\n')
with open(os.path.join(bundle, "Contents", "Resources", "AppIcon.icns"), "wb") as f:
    f.write(b"icns" + struct.pack(">I", len(members) + 8) + members)
PY
mkdir -p "$out" "$work/home" "$work/runtime"
chmod 0700 "$work/runtime"
rm -f "$out/selftest.json" "$out/window.png" "$out/smallest.png" "$out/about.png" "$out/overview.png" "$out/space.png" "$out/settings.png"

# Test-only settings for WebKit under Xvfb (as root the web process sandbox cannot start).
export WEBKIT_DISABLE_COMPOSITING_MODE=1
if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
export HOME=${HOME:-$work/home}
export XDG_RUNTIME_DIR=$work/runtime
export NO_AT_BRIDGE=1

echo "== start-up without a display stops with status 101"
set +e
env -u WAYLAND_DISPLAY DISPLAY=:31999 "$app" >"$work/nodisplay.log" 2>&1
status=$?
set -e
if [ "$status" != 101 ] || ! grep -q "^error while running Vantorel: " "$work/nodisplay.log"; then
  echo "FAIL: expected status 101 and the start-up text, got $status:"; cat "$work/nodisplay.log"; exit 1
fi

echo "== the window under Xvfb"
set +e
# The time limit only stops a hung window: it is far above the slowest run on a busy machine.
XDG_CACHE_HOME=$work/cache VANTOREL_SELFTEST=$root/app/tests/gui/selftest.js VANTOREL_SELFTEST_OUT=$out \
  timeout 600 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$app" >"$work/app.log" 2>&1
status=$?
set -e
if [ "$status" != 0 ] || [ ! -f "$out/selftest.json" ]; then
  echo "FAIL: the application ended with status $status and no report:"; tail -40 "$work/app.log"; exit 1
fi

fonts_embedded=0
if grep -q '\.woff2' "$build/app/embedded_page_table.cpp" 2>/dev/null; then fonts_embedded=1; fi

python3 - "$out/selftest.json" "$work/app.log" "$fonts_embedded" "$work/cache" "$root/ui/e2e/harness.mjs" <<'PY'
import base64, json, os, re, struct, sys
report = json.load(open(sys.argv[1]))
log = open(sys.argv[2], errors="replace").read()
fonts_embedded = sys.argv[3] == "1"
page = report.get("page", {})
failures = []

passed = 0

def check(ok, what):
    global passed
    print(("ok   " if ok else "FAIL ") + what)
    if ok:
        passed += 1
    else:
        failures.append(what)

check(not report.get("timeout"), "the self-test finished in time")
check(report.get("window") == {"width": 1180, "height": 760}, f"window opens at 1180 x 760 ({report.get('window')})")
check(report.get("shrunk") == {"width": 940, "height": 600}, f"window stays at least 940 x 600 ({report.get('shrunk')})")
# The browser tests look at every screen at the page size of the smallest window (SMALLEST_PAGE
# in ui/e2e/harness.mjs): 940 x 600 less the menu bar above the page.
smallest = re.search(r"SMALLEST_PAGE = \{ width: (\d+), height: (\d+) \}", open(sys.argv[5]).read())
smallest = {"width": int(smallest.group(1)), "height": int(smallest.group(2))} if smallest else None
check(report.get("shrunkPage") == smallest,
      f"the smallest window's page is the browser tests' smallest screen ({report.get('shrunkPage')}, tests: {smallest})")
screen, pos = report.get("screen", {}), report.get("position", {})
check(abs(pos.get("x", -99) - (screen.get("width", 0) - 1180) // 2) <= 2 and
      abs(pos.get("y", -99) - (screen.get("height", 0) - 760) // 2) <= 2, f"window is centred ({pos} on {screen})")

served = [s["path"] for s in report.get("served", [])]
check("/index.html" in served, "the page came from the embedded files")
if fonts_embedded:
    check(any(p.endswith(".woff2") for p in served), "a font was served from the embedded files")
    check(page.get("fonts", {}).get("loaded", 0) >= 1, f"the page's font loaded ({page.get('fonts')})")
else:
    print("note: this build embeds the minimal page (no Node); font checks skipped")
check(page.get("origin") == "vantorel://localhost", "the page runs on its own origin")
inline = page.get("inlineScript") or {}
check(inline.get("ran") is False and str(inline.get("refusedBy")).startswith("script-src"),
      f"the page's policy refuses an inline script ({page.get('inlineScript')})")
check(page.get("bridge") is True and page.get("bridgeFrozen") is True, "the bridge is injected and frozen")
check(page.get("keyOnWindow") == [], "no key-named property on window")
check(page.get("popupRefused") is True, "new windows are refused")
refused = report.get("refused") or []
check(page.get("stayedOnPage") is True and "https://example.com/elsewhere" in refused,
      f"navigation to another origin is refused ({refused})")
points = page.get("figurePoints") or []
check(len(points) == 4 and all(p.get("gained", 0) >= p.get("size", 99) / 4 for p in points),
      f"size figures show their decimal point: 4.2 MB is a quarter of the font size wider than 42 MB ({points})")
check(page.get("hash") == "#/overview", f"the page followed the menu's navigate ({page.get('hash')})")

disk = page.get("diskUsage", {})
check(disk.get("ok") and list(disk.get("value", {}).keys()) ==
      ["volumeName", "totalBytes", "freeBytes", "availableBytes", "purgeableBytes"] or
      (disk.get("ok") and set(disk.get("value", {}).keys()) ==
       {"volumeName", "totalBytes", "freeBytes", "availableBytes", "purgeableBytes"}),
      "disk_usage round trip through the bridge")
first = (page.get("firstAnswers") or {}).get("disk_usage") if isinstance(page.get("firstAnswers"), dict) else None
check(isinstance(first, dict) and set(first.keys()) == set(disk.get("value", {}).keys()) and
      first.get("volumeName") == disk.get("value", {}).get("volumeName"),
      f"the first document carried the disk figures ({str(page.get('firstAnswers'))[:120]})")
check(bool(page.get("overviewFree")), f"the Overview's disk figure came in the frame that first showed its heading ({page.get('overviewFree')})")
check(page.get("jobCancel") == {"ok": True, "value": None}, "job_cancel replies null")
check(page.get("badArgs", {}).get("error") ==
      "invalid args `jobId` for command `job_cancel`: command job_cancel missing required key jobId",
      "argument errors come back as the shell's text")
hooks = page.get("keyHooks", {})
check(hooks.get("reply") == {"ok": True, "value": None} and hooks.get("calls", 0) >= 1 and
      hooks.get("sawKey") is False, f"hooks planted by the page never see the launch key ({hooks})")
check(page.get("notFound", {}).get("error") == "Command no_such_command not found", "unknown command refused")
check(page.get("acl", {}).get("error") == "Command window|set_title not allowed by ACL", "shell command outside the grants refused")

icon = page.get("icon", {})
prefix = "data:image/png;base64,"
size = None
if icon.get("ok") and str(icon.get("value", "")).startswith(prefix):
    drawn = base64.b64decode(icon["value"][len(prefix):])
    if drawn[:8] == b"\x89PNG\r\n\x1a\n" and drawn[12:16] == b"IHDR":
        size = struct.unpack(">II", drawn[16:24])
check(size == (64, 64), f"app_icon drew the fixture's icon through the main loop ({str(icon)[:120]}, {size})")
icons_folder = os.path.join(sys.argv[4], "com.vantorel.mac", "icons")
cached = os.listdir(icons_folder) if os.path.isdir(icons_folder) else []
check(len(cached) == 1 and page.get("iconAgain") == icon, f"the icon was cached and served again ({cached})")

check(page.get("headerTitle") and "window|start_dragging" in report.get("granted", []),
      f"a press on the view header drags the window ({page.get('headerTitle')}, {report.get('granted')})")

routed = report.get("routed", [])
check("full_disk_access_status" not in routed, "messages without the key never reached the router")
check(report.get("dropped", 0) >= 3, f"the three keyless or ill-formed messages were dropped ({report.get('dropped')})")
check("WRONG_KEY_0123456789" not in log, "the wrong key was written nowhere")

check(page.get("navigate") == {"payload": "overview"}, f"menu item sent navigate to the page ({page.get('navigate')})")
accels = report.get("accels", {})
check(accels.get("<Primary>comma") == ["app.menu-item('navigate:settings')"] and
      accels.get("<Primary>1") == ["app.menu-item('navigate:overview')"] and
      accels.get("<Primary>4") == ["app.menu-item('navigate:downloads')"], "Go and Settings accelerators are Ctrl")
check(all(accels.get(k) == [] for k in ["<Primary>a", "<Primary>c", "<Primary>v", "<Primary>x", "<Primary>z"]),
      "no accelerator takes an editing key")
keys = report.get("keys", {})
after = keys.get("after") or {}
check(keys.get("focused") is True and after.get("start") == 0 and after.get("end") == after.get("length") == 11,
      f"Ctrl+A selects the text of a focused field ({keys})")
check("space" in (after.get("navigate") or []), "Ctrl+2 reaches the Go menu while a field has the focus")

views = report.get("views", {})
for name, hash_, header in [("overview", "#/overview", "Overview"), ("space", "#/space", "Space Map"),
                            ("settings", "#/settings", "Settings")]:
    shown = views.get(name) or {}
    check(shown.get("hash") == hash_ and shown.get("header") == header,
          f"the window shows {header} at {hash_} ({shown})")
    path = report.get(name)
    check(bool(path) and os.path.getsize(path) > 5000, f"screenshot of {header} saved ({path})")

about = report.get("about") or {}
logo = about.get("logo") or {}
check(about.get("shown") is True and logo.get("width") == logo.get("height") == 128 and
      logo.get("middle") == [0x25, 0x63, 0xeb, 255] and (logo.get("corner") or [0] * 4)[3] == 0,
      f"the About dialog shows the application's icon ({about})")
about_shot = report.get("about.png")
check(bool(about_shot) and os.path.getsize(about_shot) > 2000, f"screenshot of the About dialog saved ({about_shot})")

shot = report.get("screenshot")
check(bool(shot) and os.path.getsize(shot) > 5000, f"screenshot saved ({shot})")
if failures:
    print(f"window test: {len(failures)} check(s) failed, {passed} passed")
    sys.exit(1)
print(f"window test: {passed} checks passed")
PY
echo "screenshot: $out/window.png"
