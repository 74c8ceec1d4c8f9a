#!/usr/bin/env bash
# Runs a command inside a private desktop session for integration tests:
#   scripts/test-session.sh run [--kind x11|wayland] -- <command> [args...]
# The session (kind x11, the default): a sandboxed HOME and XDG folders, Xvfb, a private D-Bus session bus, openbox, the AT-SPI bus
# with accessibility on, an unlocked gnome-keyring (secrets), a panel hosting tray items (xfce4-panel), and PulseAudio whose default source
# "fakemic" reads 16-bit 48 kHz mono from the FIFO in $SHUOJIAN_TEST_FIFO (default sink: a null
# sink "speaker"). Everything started here is stopped again, newest first, whatever the command did.
# Kind wayland: the same bus, accessibility, keyring and sound, but the desktop is a Wayland
# compositor (weston) with Xwayland for X11 clients: WAYLAND_DISPLAY names weston's socket, DISPLAY
# the Xwayland server, XDG_SESSION_TYPE is "wayland". Weston runs as a window of a private Xvfb
# (its x11 backend), which gives it a seat: its windows get the keyboard focus as on a desktop.
# No window manager or panel of our own: weston manages the X windows too.
set -u

kind=x11
if [ "${1:-}" = "run" ] && [ "${2:-}" = "--kind" ] && [ $# -ge 3 ]; then
  kind=$3
  set -- run "${@:4}"
fi
if [ "${1:-}" != "run" ] || [ "${2:-}" != "--" ] || [ $# -lt 3 ] || { [ "$kind" != x11 ] && [ "$kind" != wayland ]; }; then
  echo "usage: $0 run [--kind x11|wayland] -- <command> [args...]" >&2
  exit 2
fi
shift 2

scratch=$(mktemp -d /tmp/shuojian-session-XXXXXX)
pids=()
log() { echo "[test-session] $*" >&2; }

cleanup() {
  local i
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    kill "${pids[i]}" 2>/dev/null
  done
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    for _ in $(seq 1 50); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.05; done
    kill -9 "${pids[i]}" 2>/dev/null
  done
  if [ -z "${SHUOJIAN_KEEP_SESSION:-}" ]; then rm -rf "$scratch"; else log "kept $scratch"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {  # wait_for <tries of 0.1 s> <command...>
  local n=$1; shift
  for _ in $(seq 1 "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# 1. Sandbox first, so that nothing below writes into the real home or /tmp.
export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
export XDG_SESSION_TYPE=x11

# 2. X server; Xvfb picks a free display number itself and reports it (no race with a second
#    session starting at the same moment).
#    Sessions starting at the same moment take turns until their display and window manager (or
#    compositor) answer: two X servers probing for a free display at once are where two pinned
#    test runs lost their session together (openbox could not open the display).
#    -noreset: an X server resets itself when its last client leaves; the probe below is the
#    first client, and a client arriving during that reset (the window manager, on a busy
#    machine) cannot open the display.
if { exec 9>>/tmp/shuojian-session-start.lock; } 2>/dev/null; then
  flock -w 120 9 || log "another session is still starting; going on"
else
  exec 9>/dev/null  # the lock file belongs to another user: start without taking turns
fi
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$scratch/display" 9>&- >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
wait_for 100 test -s "$scratch/display" || { log "Xvfb did not start"; cat "$scratch/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"
wait_for 100 xdpyinfo || { log "Xvfb does not answer"; cat "$scratch/xvfb.log" >&2; exit 1; }

# 3. Private session bus.
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$scratch/bus-address" 9>&- >/dev/null 2>&1 &
pids+=($!)
wait_for 50 test -s "$scratch/bus-address" || { log "dbus-daemon did not start"; exit 1; }
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$scratch/bus-address")
export DBUS_SESSION_BUS_ADDRESS

has_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

if [ "$kind" = x11 ]; then
  # 3b. Window manager: EWMH focus, stacking and the active window, as on a desktop.
  openbox --sm-disable >"$scratch/openbox.log" 9>&- 2>&1 &
  pids+=($!)
  wait_for 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || { log "openbox did not start"; cat "$scratch/openbox.log" >&2; exit 1; }
else
  # 3b. The Wayland compositor, as a window of the Xvfb above; Xwayland for X11 clients, started
  #     by weston when the first one connects (its display number is in weston's log).
  weston --backend=x11-backend.so --use-pixman --width=1280 --height=800 --socket=wayland-0 --xwayland \
    --idle-time=0 --no-config --log="$scratch/weston.log" >/dev/null 9>&- 2>&1 &
  pids+=($!)
  wait_for 100 grep -q "xserver listening on display" "$scratch/weston.log" || { log "weston did not start"; cat "$scratch/weston.log" >&2; exit 1; }
  wait_for 100 test -S "$XDG_RUNTIME_DIR/wayland-0" || { log "weston has no socket"; cat "$scratch/weston.log" >&2; exit 1; }
  export WAYLAND_DISPLAY=wayland-0
  export XDG_SESSION_TYPE=wayland
  export SHUOJIAN_COMPOSITOR_DISPLAY=$DISPLAY  # where weston's window shows the desktop (screenshots)
  DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$scratch/weston.log" | head -n1)
  export DISPLAY
  wait_for 100 xdpyinfo || { log "Xwayland does not answer"; cat "$scratch/weston.log" >&2; exit 1; }
  export QT_QPA_PLATFORM=xcb  # our windows are X11 clients, as the program makes them
fi

flock -u 9; exec 9>&-

# 4. Accessibility bus, switched on.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$scratch/atspi.log" 2>&1 &
pids+=($!)
wait_for 100 has_name org.a11y.Bus || { log "AT-SPI bus did not start"; exit 1; }
a11y_on() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null 2>&1 &&
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Get \
    string:org.a11y.Status string:IsEnabled 2>/dev/null | grep -q 'boolean true'
}
# The launcher may still be reading its settings when its name appears: set until it reads back.
wait_for 50 a11y_on || { log "AT-SPI would not switch on"; exit 1; }
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# 5. Keyring with the secrets component, unlocked with an empty password (the newline matters).
( echo | gnome-keyring-daemon --foreground --unlock --components=secrets >"$scratch/keyring.log" 2>&1 ) &
pids+=($!)
wait_for 100 has_name org.freedesktop.secrets || { log "gnome-keyring did not start"; cat "$scratch/keyring.log" >&2; exit 1; }

if [ "$kind" = x11 ]; then
  # 5b. A panel that hosts tray items (StatusNotifierWatcher with a host), before any program that
  #     makes one: Qt decides once per process whether a tray exists. It takes the top 27 pixels.
  #     Only the tray is on it: the stock layout's window list and pager crashed the panel
  #     (in libwnck) as the tests' windows came and went, and the work area lost its panel.
  mkdir -p "$XDG_CONFIG_HOME/xfce4/panel"
  cat >"$XDG_CONFIG_HOME/xfce4/panel/default.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
XML
  xfce4-panel --disable-wm-check >"$scratch/panel.log" 2>&1 &
  pids+=($!)
  tray_host() {
    dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
      org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher string:IsStatusNotifierHostRegistered \
      2>/dev/null | grep -q 'boolean true'
  }
  wait_for 150 tray_host || { log "the panel's tray host did not start"; cat "$scratch/panel.log" >&2; exit 1; }
fi

# 6. PulseAudio: a pipe source as the microphone and a null sink as the speaker.
export SHUOJIAN_TEST_FIFO="$scratch/mic.fifo"
# module-pipe-source makes the FIFO itself (and refuses one that exists)
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$scratch/pulse.log" \
  -L "module-native-protocol-unix auth-anonymous=1" \
  -L "module-pipe-source source_name=fakemic file=$SHUOJIAN_TEST_FIFO format=s16le rate=48000 channels=1 source_properties='device.description=\"CI Mic\" device.bus=usb device.form_factor=microphone'" \
  -L "module-null-sink sink_name=speaker" >/dev/null 2>&1 &
pids+=($!)
wait_for 100 pactl info || { log "PulseAudio did not start"; cat "$scratch/pulse.log" >&2; exit 1; }
wait_for 50 test -p "$SHUOJIAN_TEST_FIFO" || { log "pipe source missing"; cat "$scratch/pulse.log" >&2; exit 1; }
pactl set-default-source fakemic
pactl set-default-sink speaker

log "$kind session ready (DISPLAY=$DISPLAY${WAYLAND_DISPLAY:+ WAYLAND_DISPLAY=$WAYLAND_DISPLAY})"
"$@"
rc=$?
exit $rc
