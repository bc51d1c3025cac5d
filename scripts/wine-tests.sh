# Sourced by the Windows build scripts: `start_wine <build folder>` makes wine's prefix in that
# folder and keeps a wine server running for the tests, stopped when the script ends.
#
# wine's first start makes its prefix (about 20 s). A server kept running then spares each test
# binary about 5 s of wine's start-up (the suite takes 5 s instead of 2 minutes). Debian's
# `wineserver` wrapper passes -p0 before any option, so the server itself is started, once the
# one of the first start has gone. Its services (winedevice.exe) start with the next program and
# keep that program's output open as long as they live: they are started here, on no pipe, or
# the first test discovery waits on them until its timeout. All of it before the build, whose
# test discovery runs under wine. The prefix is made with the tests' home folder (as the tests
# set it): wine links the Windows user's Desktop and other folders to the home folder it starts
# with, and its recycle bin works only in the home it was made for; the real home is never touched.
start_wine() {
    export WINEPREFIX="$(cd "$1" && pwd)/wine" WINEDEBUG=-all
    export HOME="$(cd "$1" && pwd)/test-home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
    wine wineboot --init </dev/null >/dev/null 2>&1
    wineserver -w
    local server=/usr/lib/wine/wineserver64
    [ -x "$server" ] || server=wineserver
    "$server" -p
    trap 'wineserver -k' EXIT
    wine wineboot </dev/null >/dev/null 2>&1
}
