# What ./setup and the scripts it runs share: packages installed when missing, and how many
# compilers run at once. Sourced, not run. Everything apt says goes to standard error, so that a
# script's standard output stays its own.

# install_packages PACKAGE...: those not installed yet, through sudo when not root.
install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    local sudo=
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
        "${missing[@]}" >&2
}

# As many compilers at once as the machine has cores, and room for: one of Qt's heaviest sources
# takes about 1.5 GiB.
build_jobs() {
    local cores available
    cores=$(nproc)
    available=$(awk '/^MemAvailable:/ { print int($2 / 1572864) }' /proc/meminfo)
    [ "${available:-0}" -lt 1 ] && available=1
    echo $((cores < available ? cores : available))
}
