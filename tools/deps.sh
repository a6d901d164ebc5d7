# Installs the Debian packages that are missing, and only those, so a second run installs nothing.
# Sourced by run.sh and test.sh; all output goes to standard error.

tarn_build_packages="g++ cmake make ninja-build pkg-config libre2-dev libtbb-dev nlohmann-json3-dev libblkid-dev"
# The desktop program's libraries, and what its tests run it under: a virtual X server, a window
# manager, an XEmbed tray, a session bus with a stand-in file manager (Python's GObject bindings),
# key and mouse input, screenshots, and the checkers of its unit and autostart entry.
tarn_desktop_packages="libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev"
tarn_desktop_test_packages="xvfb xauth openbox trayer dbus dbus-x11 xdotool x11-utils xclip imagemagick systemd desktop-file-utils python3-gi"
tarn_test_packages="unicode-data libgtest-dev libgmock-dev libbenchmark-dev ntfs-3g ntfs-3g-dev attr fuse3 curl findutils clang-format python3 e2fsprogs xfsprogs btrfs-progs exfatprogs exfat-fuse strace jq chromium fonts-noto-color-emoji"

tarn_install_missing() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "need root or sudo to install: ${missing[*]}" >&2
            return 1
        fi
    fi
    echo "installing: ${missing[*]}" >&2
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2 || return 1
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >&2 || return 1
}

# Configures a build folder: SOURCE BUILD CMAKE-ARGS... A new folder gets Ninja, which compiles a
# layer's files beside those of the layers below instead of waiting for their libraries; a folder
# configured before keeps the generator it has.
tarn_configure() {
    local source="$1" build="$2"
    shift 2
    local generator=()
    if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
        generator=(-G Ninja)
    fi
    cmake "${generator[@]}" -S "$source" -B "$build" "$@"
}

tarn_jobs() {
    nproc 2>/dev/null || echo 4
}

# Installs the npm packages of a folder from its package-lock.json (npm ci), only when they are
# missing or the lock has changed since the last install, so a second run needs no network.
tarn_npm_ci() {
    local dir="$1"
    if ! command -v npm >/dev/null 2>&1; then
        echo "npm is missing: the tests in $dir will be skipped" >&2
        return 0
    fi
    local want have=""
    want="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
    [ -f "$dir/node_modules/.tarn-lock-sha256" ] && have="$(cat "$dir/node_modules/.tarn-lock-sha256")"
    [ "$want" = "$have" ] && return 0
    echo "npm ci in $dir" >&2
    (cd "$dir" && npm ci --no-audit --no-fund >&2) || return 1
    echo "$want" >"$dir/node_modules/.tarn-lock-sha256"
}
