#!/usr/bin/env bash
# The real Tarn under Xvfb, with openbox, an XEmbed tray (trayer), a session bus and xdotool:
# it starts `tarn serve` and shows its page, a second instance ends at once (also without
# XDG_RUNTIME_DIR or with another XDG_DATA_HOME), the tray icon follows the tray as it comes late,
# goes and comes back, the hot key and the tray icon's left click hide and show the window, which
# keeps its place, the page's open reaches a stand-in xdg-open, show in folder gives up on a file
# manager that never answers, start at login switches on and off against stand-ins for pkexec and
# systemctl, and Quit ends the service. Screenshots are kept in the artefact folder. The page's
# steps wait for the search page.
# Usage: tarn_under_xvfb.sh TARN_DESKTOP_BINARY TARN_BINARY ARTEFACT_FOLDER
set -euo pipefail
desktop_bin="$1"
tarn_bin="$2"
artefacts="$3"

skip() {
    echo "SKIP: $*"
    exit 77
}
for tool in Xvfb openbox trayer xdotool xclip dbus-run-session gdbus import xwininfo curl; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (tools/deps.sh lists the desktop test packages)"
done
# The stand-in file manager needs Python's GObject bindings, which only the system's Python has.
python_gi=""
for py in /usr/bin/python3 python3; do
    if "$py" -c 'from gi.repository import Gio' 2>/dev/null; then
        python_gi="$(command -v "$py")"
        break
    fi
done
[ -n "$python_gi" ] || skip "python3-gi is missing (tools/deps.sh lists the desktop test packages)"

rm -rf "$artefacts"
mkdir -p "$artefacts"
work="$(mktemp -d /tmp/tarn-desktop-e2e.XXXXXX)"
app_tmp=""
trap 'rm -rf "$work" $app_tmp' EXIT

# Tarn and bin/tarn in a folder only root may change, so that start at login may use them. The
# build folder may lie below a folder anyone may write to (a clone in /tmp), so as root they are
# copied below /run, whose folders only root may change.
if [ "$(id -u)" -eq 0 ] && [ -d /run ] && [ "$(stat -c '%u %a' /run)" = "0 755" ]; then
    app="$(mktemp -d /run/tarn-desktop-app.XXXXXX)"
    app_tmp="$app"
else
    app="$artefacts/app"
fi
mkdir -p "$app/bin"
chmod 755 "$artefacts" "$app" "$app/bin"
cp "$desktop_bin" "$app/Tarn"
cp "$tarn_bin" "$app/bin/tarn"

# The user's world: a home, a small tree indexed beforehand, stand-ins for the programs Tarn starts.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/home/.config"
unset XDG_DATA_HOME LOCALAPPDATA TARN_INDEX
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/tree/docs" "$work/stubs"
chmod 700 "$XDG_RUNTIME_DIR"
echo x >"$work/tree/docs/quokka notes.txt"
echo y >"$work/tree/other.txt"
"$app/bin/tarn" index "$work/tree" >/dev/null 2>&1
cat >"$work/stubs/xdg-open" <<STUB
#!/bin/sh
echo "\$*" >>"$work/xdg-open.log"
echo "\$(date +%s.%N) \$*" >>"$work/xdg-open-times.log"
STUB
chmod +x "$work/stubs/xdg-open"
# A file manager on the session bus that takes every call and never answers.
cat >"$work/silent_file_manager.py" <<'PY'
import sys, time
from gi.repository import Gio, GLib
NODE = Gio.DBusNodeInfo.new_for_xml("""<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
<method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>""")
held = []
def called(conn, sender, path, iface, method, params, invocation):
    held.append(invocation)
    print(method, params[0][0], "%.3f" % time.time(), flush=True)
def bus(conn, name):
    conn.register_object("/org/freedesktop/FileManager1", NODE.interfaces[0], called, None, None)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", 0, bus,
                 lambda conn, name: print("ready", flush=True), lambda conn, name: sys.exit(1))
GLib.MainLoop().run()
PY
export PATH="$work/stubs:$PATH"
# The web process's sandbox cannot start inside a container; the program itself never sets this.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
work="$1" app="$2" artefacts="$3" stand_ins="$4" python_gi="$5"
tarn_pid="" serve_pid="" trayer_pid="" file_manager_pid=""
# Whatever happens, nothing this session started outlives it; the service saves on its way out.
stop_all() {
    local p
    for p in $tarn_pid $serve_pid $trayer_pid $file_manager_pid; do kill "$p" 2>/dev/null || true; done
    [ -z "$serve_pid" ] || wait_for 10 bash -c "! kill -0 $serve_pid 2>/dev/null" || true
}
trap stop_all EXIT
fail() {
    echo "FAIL: $*"
    import -window root "$artefacts/failure.png" || true
    cp "$work"/*.log "$artefacts/" 2>/dev/null || true
    exit 1
}
wait_for() {  # wait_for SECONDS COMMAND...
    local until=$((SECONDS + $1)); shift
    until "$@"; do
        [ "$SECONDS" -lt "$until" ] || return 1
        sleep 0.1
    done
}
visible() { [ -n "$(xdotool search --onlyvisible --name '^Tarn: Tarnwell$' 2>/dev/null)" ]; }
hidden() { ! visible; }
tray_icon() {  # the status icon's plug: a shown "Tarn" window of the tray's height
    local w
    for w in $(xdotool search --onlyvisible --name '^Tarn$' 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        [ "$WIDTH" -gt 10 ] && [ "$HEIGHT" -le 32 ] && { echo "$w"; return 0; }
    done
    return 1
}
popup_menu() {  # a menu is shown: GTK gives its window the popup-menu type
    local w
    for w in $(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q POPUP_MENU || continue
        xwininfo -id "$w" 2>/dev/null | grep -q IsViewable && return 0
    done
    return 1
}
no_popup_menu() { ! popup_menu; }
menu_item_from_bottom() {  # right-click the tray icon, walk up N items, choose it
    wait_for 15 no_popup_menu || fail "a menu was still open"
    xdotool mousemove --window "$(tray_icon)" 8 8 click 3
    wait_for 10 popup_menu || fail "the tray icon's menu did not open"
    # Shown is not yet settled: the menu takes its grab and selection as it maps.
    sleep 0.3
    for _ in $(seq "$1"); do xdotool key --delay 100 Up; done
    xdotool key --delay 100 Return
    wait_for 10 no_popup_menu || fail "the menu stayed open"
}
start_tray() {
    trayer --edge top --align right --widthtype pixel --width 64 --heighttype pixel --height 32 >/dev/null 2>&1 &
    trayer_pid=$!
}
bus_call() {  # bus_call METHOD [ARG]: a call to the bus itself
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method "org.freedesktop.DBus.$1" "${@:2}" 2>/dev/null
}
indicator() {  # Tarn's AppIndicator is on the session bus
    local name
    for name in $(bus_call ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
        [ "$(bus_call GetConnectionUnixProcessID "$name")" = "(uint32 $tarn_pid,)" ] || continue
        gdbus introspect --session --dest "$name" --object-path /org/ayatana/NotificationItem/tarn \
            2>/dev/null | grep -q org.kde.StatusNotifierItem && return 0
    done
    return 1
}
no_indicator() { ! indicator; }
window_place() {  # the window's corner and size, as the X server has them
    xdotool getwindowgeometry --shell "$(xdotool search --onlyvisible --name '^Tarn: Tarnwell$' | head -1)" |
        grep -E '^(X|Y|WIDTH|HEIGHT)=' | tr '\n' ' '
}

"$python_gi" "$work/silent_file_manager.py" >"$work/file-manager.log" 2>&1 &
file_manager_pid=$!
wait_for 10 grep -qx ready "$work/file-manager.log" || fail "the stand-in file manager did not start"

# Tarn before the panel, as often at login: it starts with the AppIndicator.
openbox >/dev/null 2>&1 &
"$app/Tarn" >"$artefacts/tarn.log" 2>&1 &
tarn_pid=$!
service_json="$HOME/.local/share/Tarnwell/service.json"
wait_for 20 test -s "$service_json" || fail "the service did not write service.json"
port="$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$service_json")"
serve_pid="$(sed -n 's/.*"pid":\([0-9]*\).*/\1/p' "$service_json")"
wait_for 10 curl -sf "http://127.0.0.1:$port/status" -o /dev/null || fail "the service does not answer"
wait_for 10 visible || fail "the window did not show"
wait_for 10 indicator || fail "no AppIndicator without a tray"

# A second instance ends at once, leaving the first alone, also when it has no runtime folder
# or another data folder.
timeout 10 "$app/Tarn" || fail "a second instance did not end with 0"
timeout 10 env -u XDG_RUNTIME_DIR "$app/Tarn" ||
    fail "a second instance without XDG_RUNTIME_DIR did not end with 0"
# The other data folder names the first's service, which one that ran would use, not index anew.
mkdir -p "$work/other-data/Tarnwell"
cp "$service_json" "$work/other-data/Tarnwell/"
timeout 10 env XDG_DATA_HOME="$work/other-data" "$app/Tarn" ||
    fail "a second instance with another XDG_DATA_HOME did not end with 0"
kill -0 "$tarn_pid" || fail "the first instance ended"

# The tray comes: Tarn moves to its icon.
start_tray
wait_for 10 tray_icon >/dev/null || fail "no tray icon once the tray came"
wait_for 10 no_indicator || fail "the AppIndicator stayed beside the tray icon"

# The page: typed words search, Enter opens the first hit through the desktop program; copy,
# cut and drag from its rows.
curl -sf "http://127.0.0.1:$port/" -o "$work/page.html" || fail "the service does not serve its page"
grep -q 'id="q"\|id=q' "$work/page.html" || fail "the service's page has no search box"
# Keys typed before the page has loaded are lost, and there is no sign of that from outside: the
# box is emptied and the words typed again until Enter reaches xdg-open. Enter waits for the
# answer to the words typed.
searched_and_opened() {
    xdotool key Escape
    xdotool type --delay 20 quokka
    xdotool key Return
    wait_for 3 grep -q "quokka%20notes.txt" "$work/xdg-open.log"
}
wait_for 40 searched_and_opened || fail "open did not reach xdg-open"
import -window root "$artefacts/page.png"
uri="file://$work/tree/docs/quokka%20notes.txt"
grep -qx "$uri" "$work/xdg-open.log" || fail "xdg-open got: $(cat "$work/xdg-open.log")"
# Show in folder: the file manager never answers, so the folder opens once Tarn gives up on
# it. Checked further down, so that the wait overlaps the other steps.
xdotool key ctrl+Return
wait_for 10 grep -q "^ShowItems $uri " "$work/file-manager.log" || fail "reveal did not ask the file manager"

# Copy and cut put the file on the clipboard as file managers take it.
clipboard() { xclip -o -selection clipboard -t "$1" 2>/dev/null | tr -d '\r' || true; }
copied() {
    [ "$(clipboard x-special/gnome-copied-files)" = "$1"$'\n'"$uri" ] &&
        [ "$(clipboard text/uri-list)" = "$uri" ]
}
xdotool key Down ctrl+c
wait_for 15 copied copy || fail "copy put \"$(clipboard x-special/gnome-copied-files)\" there"
xdotool key ctrl+x
wait_for 15 copied cut || fail "cut put \"$(clipboard x-special/gnome-copied-files)\" there"

# A drag from a row starts a file drag and leaves the program running.
window="$(xdotool search --onlyvisible --name '^Tarn: Tarnwell$' | head -1)"
xdotool mousemove --window "$window" 200 88 mousedown 1 sleep 0.2 mousemove_relative 30 30 \
    sleep 0.3 mousemove_relative 200 200 sleep 0.3 mouseup 1
sleep 0.5
kill -0 "$tarn_pid" || fail "Tarn ended after a drag"

# The hot key hides the focused window and shows it again; so does a left click on the tray icon.
xdotool key ctrl+alt+f
wait_for 15 hidden || fail "the hot key did not hide the window"
xdotool key ctrl+alt+f
wait_for 15 visible || fail "the hot key did not show the window"
xdotool mousemove --window "$(tray_icon)" 8 8 click 1
wait_for 15 hidden || fail "the tray click did not hide the window"
xdotool mousemove --window "$(tray_icon)" 8 8 click 1
wait_for 15 visible || fail "the tray click did not show the window"

# Hidden and shown, the window keeps the place and size the user gave it.
window="$(xdotool search --onlyvisible --name '^Tarn: Tarnwell$' | head -1)"
xdotool windowactivate --sync "$window" windowmove --sync "$window" 100 450 windowsize --sync "$window" 700 500
placed="$(window_place)"
xdotool key ctrl+alt+f
wait_for 15 hidden || fail "the hot key did not hide the moved window"
xdotool key ctrl+alt+f
wait_for 15 visible || fail "the hot key did not show the moved window"
place_kept() { [ "$(window_place)" = "$placed" ]; }
wait_for 15 place_kept || fail "the window was at $placed and came back at $(window_place)"

# The tray goes: the AppIndicator comes back; a new tray gets the icon again.
kill "$trayer_pid"
wait "$trayer_pid" 2>/dev/null || true
wait_for 10 indicator || fail "no AppIndicator once the tray went"
start_tray
wait_for 10 tray_icon >/dev/null || fail "no tray icon once the tray came back"
wait_for 10 no_indicator || fail "the AppIndicator stayed beside the new tray icon"
xdotool mousemove --window "$(tray_icon)" 8 8 click 1
wait_for 15 hidden || fail "a click on the new tray icon did not hide the window"
xdotool mousemove --window "$(tray_icon)" 8 8 click 1
wait_for 15 visible || fail "a click on the new tray icon did not show the window"

# Show in folder gave up on the file manager after its 6 s, and opened the folder instead.
asked="$(sed -n "s|^ShowItems $uri \([0-9.]*\)$|\1|p" "$work/file-manager.log")"
folder_opened() { grep -q " file://$work/tree/docs$" "$work/xdg-open-times.log"; }
wait_for 15 folder_opened || fail "reveal did not open the folder after the file manager failed"
opened="$(sed -n "s|^\([0-9.]*\) file://$work/tree/docs$|\1|p" "$work/xdg-open-times.log" | head -1)"
after="$(awk -v a="$asked" -v o="$opened" 'BEGIN { print o - a }')"
awk -v d="$after" 'BEGIN { exit !(d >= 5.5 && d <= 12) }' ||
    fail "the folder opened $after s after the call to the file manager"
echo "the folder opened $after s after the call to the file manager"

# Start at login, against the stand-ins: declined, then on, then off.
if [ "$stand_ins" = yes ]; then
    unit=/etc/systemd/system/tarnwell-indexer@$(id -u).service
    autostart="$XDG_CONFIG_HOME/autostart/Tarn.desktop"
    echo decline >"$work/pkexec-mode"
    menu_item_from_bottom 2
    wait_for 15 grep -q -- "--install-login-unit" "$work/pkexec.log" || fail "no pkexec for the unit"
    sleep 0.5
    [ ! -e "$autostart" ] && [ ! -e "$unit" ] || fail "a declined prompt left files"
    echo allow >"$work/pkexec-mode"
    menu_item_from_bottom 2  # the mark went back, so this switches on again
    wait_for 15 test -e "$autostart" || fail "switching on wrote no autostart entry"
    [ -e "$unit" ] || fail "switching on wrote no unit"
    grep -q "enable tarnwell-indexer@" "$work/systemctl.log" || fail "the unit was not enabled"
    menu_item_from_bottom 2
    wait_for 15 test ! -e "$autostart" || fail "switching off left the autostart entry"
    wait_for 15 test ! -e "$unit" || fail "switching off left the unit"
    grep -q "disable tarnwell-indexer@" "$work/systemctl.log" || fail "the unit was not disabled"
else
    echo "start at login skipped: $stand_ins"
fi
import -window root "$artefacts/shown.png"

# Quit asks the service to quit; both end.
menu_item_from_bottom 1
wait_for 10 bash -c "! kill -0 $tarn_pid 2>/dev/null" || fail "Tarn did not end on Quit"
wait "$tarn_pid" || fail "Tarn ended with $?"
wait_for 10 bash -c "! kill -0 $serve_pid 2>/dev/null" || fail "the service did not end"
[ ! -e "$service_json" ] || fail "service.json is left behind"
echo "desktop session passed"
SESSION
chmod +x "$work/session.sh"

# Stand-ins for pkexec and systemctl, put in /usr/bin and /etc only for this test's own mount
# namespace (overlays); the real ones are never touched. pkexec runs the program as root, as the
# real one does once allowed; systemctl answers is-enabled from the unit file and logs the rest.
stand_ins="needs root and overlay mounts"
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
    mkdir -p "$work/ov/bin-up" "$work/ov/bin-work" "$work/ov/etc-up" "$work/ov/etc-work"
    cat >"$work/ov/bin-up/pkexec" <<STUB
#!/bin/sh
echo "pkexec \$*" >>"$work/pkexec.log"
[ "\$(cat "$work/pkexec-mode" 2>/dev/null)" = allow ] || exit 126
PKEXEC_UID=\$(id -u) exec "\$@"
STUB
    cat >"$work/ov/bin-up/systemctl" <<'STUB'
#!/bin/sh
echo "systemctl $*" >>"@WORK@/systemctl.log"
[ "$1" = is-enabled ] && { [ -e "/etc/systemd/system/$3" ]; exit; }
exit 0
STUB
    sed -i "s|@WORK@|$work|" "$work/ov/bin-up/systemctl"
    chmod 755 "$work/ov/bin-up/pkexec" "$work/ov/bin-up/systemctl"
    stand_ins=yes
fi

display_file="$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >"$artefacts/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work" $app_tmp' EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$display_file")"

run_session=(dbus-run-session -- "$work/session.sh" "$work" "$app" "$artefacts" "$stand_ins" "$python_gi")
if [ "$stand_ins" = yes ]; then
    unshare -m bash -c '
        set -e
        mount --make-rprivate /
        mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$1/ov/bin-up,workdir=$1/ov/bin-work" /usr/bin
        mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/ov/etc-up,workdir=$1/ov/etc-work" /etc
        shift
        exec "$@"' overlays "$work" "${run_session[@]}"
else
    "${run_session[@]}"
fi
