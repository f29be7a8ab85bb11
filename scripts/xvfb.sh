# Sourced by the scripts that need a screen: starts a virtual X display of
# its own and exports DISPLAY. The caller ends it with `kill "$xvfb"`.
#   . scripts/xvfb.sh; start_xvfb [WIDTHxHEIGHT]
start_xvfb() {
    display=77
    while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
        display=$((display + 1))
    done
    Xvfb ":$display" -screen 0 "${1:-1280x1024}x24" -nolisten tcp -br >/dev/null 2>&1 &
    xvfb=$!
    tries=0
    until [ -e "/tmp/.X11-unix/X$display" ]; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || { echo "Xvfb did not start on :$display" >&2; return 1; }
        sleep 0.1
    done
    export DISPLAY=":$display"
    unset QT_QPA_PLATFORM
}
