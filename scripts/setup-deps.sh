#!/usr/bin/env bash
# Installs everything Rure needs to build, run and test on Debian 12.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build ccache pkg-config git
  # the faster linker of the sanitizer test programs (cmake/RureTargets.cmake)
  lld
  # libraries
  libsqlite3-dev sqlite3
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libglib2.0-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev
  libhowardhinnant-date-dev tzdata
  libicu-dev libcairo2-dev libpango1.0-dev
  libqrencode-dev libarchive-dev libsecret-1-dev libbrotli-dev
  libwayland-dev wayland-protocols libx11-dev libxss-dev libxi-dev
  # rure-platform: X11 through xcb, the screen-saver extension; its test peers (X tools, a window
  # manager, python3-xlib windows, mocked D-Bus services, a faked clock, an idle-notify client)
  libxcb1-dev libxcb-screensaver0-dev libwayland-bin libglib2.0-bin
  xprintidle xdotool x11-utils openbox python3-xlib python3-dbusmock libfaketime swayidle
  # rerud-desktop: test peers that read the tray menu (dbusmenu-dumper, libdbusmenu's python client)
  libdbusmenu-tools gir1.2-dbusmenu-glib-0.4 python3-gi python3-dbus
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11 util-linux
  # the companion's check that each delivered entry is synced before the phone hears of it
  strace
  python3 python3-cryptography
  gnome-keyring libsecret-tools
  chromium fonts-dejavu-core
  # the real program driven through its web views in tests (WebKitWebDriver)
  webkit2gtk-driver
  # reports: PDF timesheet (FreeType, HarfBuzz) and its checks (poppler-utils, CJK fallback fonts)
  libfreetype-dev libharfbuzz-dev fontconfig poppler-utils fonts-noto-cjk
  # rerud-remote pairing QR checks: rendering the SVG and reading the code back
  librsvg2-bin zbar-tools
  # rerud-remote: the listener's announcement through the desktop's avahi daemon; its test runs a
  # private daemon in a network namespace and browses with avahi-browse
  libavahi-client-dev avahi-daemon avahi-utils
  # fuzz targets, built and run by hand (scripts/fuzz.sh; rerud-shared/rerud-remote/fuzz/run.sh)
  clang libclang-rt-14-dev
  # agent hook script tests: POSIX shells and the shell linter
  dash shellcheck
  # webhooks: the system's certificate authorities for outbound HTTPS; openssl makes the
  # test CA of the local HTTPS receiver
  ca-certificates openssl
  # rerud-mcp: the TOML reader that checks Codex configurations before and after an edit
  libtoml11-dev
  # updater: Debian's minisign signs and verifies beside the updater's own check in its tests
  minisign
  # tray: the AppIndicator library it loads at run time; its icon checks (Pillow, numpy)
  libayatana-appindicator3-1 python3-pil python3-numpy
  # mini timer tests on Wayland: headless sway, a compositor with the layer shell
  sway
  # mini timer tests on Wayland: headless weston, a compositor without the layer shell
  weston
  # mini timer: the layer-shell library it loads at run time on Wayland
  libgtk-layer-shell0
  # the libraries the program opens on first use instead of linking them (a request, a pairing
  # QR code, the local-network announcement, an archive): named here, as no link pulls them in
  libcurl4 libqrencode4 libavahi-client3 libavahi-common3 libarchive13
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${#missing[@]} Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node.js for the web UI; Debian's own is used only when none is present. The UI's build tools need
# 20.19 or newer (22.12 or newer on 22): Debian 12's own is older, so a machine without a Node.js of
# its own stops here with what it needs, rather than in the middle of the build.
if ! command -v node >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq nodejs npm >/dev/null
fi
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number);
              process.exit(a > 22 || (a === 22 && b >= 12) || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "setup: the web UI's build needs Node.js 20.19 or newer (22.12 or newer on 22); found $(node --version)." >&2
  echo "setup: install a newer Node.js with npm (first on PATH as \"node\") and run this again." >&2
  exit 1
fi

if [ -f ui/package-lock.json ]; then
  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    echo "setup: installing the web UI's npm packages"
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
# The node tests of rerud-mcp (rerud-shared/rerud-mcp/tests/node): the MCP SDK client and playwright-core.
mcp_node_tests=rerud-shared/rerud-mcp/tests/node
if [ -f $mcp_node_tests/package-lock.json ]; then
  if [ ! -d $mcp_node_tests/node_modules ] || [ $mcp_node_tests/package-lock.json -nt $mcp_node_tests/node_modules/.package-lock.json ]; then
    echo "setup: installing the npm packages of the MCP node tests"
    (cd $mcp_node_tests && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
echo "setup: dependencies ready"
