# Installs the Debian packages that are missing, and only those, so a second run installs nothing.
# Sourced by run.sh and test.sh; all output goes to standard error.

tarn_build_packages="g++ cmake make pkg-config libre2-dev libtbb-dev nlohmann-json3-dev"
tarn_test_packages="unicode-data libgtest-dev libgmock-dev libbenchmark-dev ntfs-3g ntfs-3g-dev attr fuse3 curl findutils clang-format python3"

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

tarn_jobs() {
    nproc 2>/dev/null || echo 4
}
