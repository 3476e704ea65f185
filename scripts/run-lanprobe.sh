#!/usr/bin/env bash
# ./run lanprobe: after the build, makes a simulated equipment LAN of two network namespaces
# joined by a veth pair, starts netdev-sim with its default plant in one and opens Lanprobe in
# the other, and removes both again when Lanprobe closes. Lanprobe's only link is the pair, so
# every broadcast it sends stays on the simulated LAN and never leaves by this host's adapters.
#
# The window still shows on the desktop: X11 and Wayland are reached through a unix socket in the
# file system, which a network namespace does not hide (so DISPLAY must name a local display
# such as ":0", not a display over TCP). DISPLAY, XAUTHORITY, WAYLAND_DISPLAY and the runtime and
# home folders are handed on as they are.
#
# Making namespaces needs root; run as root, or with password-less sudo (Lanprobe itself then
# runs as the calling user again). ORV_BIN_DIR picks the binaries (default build/bin);
# LANPROBE_SCREENSHOT=FILE makes Lanprobe save a picture of its window after the first refresh.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${ORV_BIN_DIR:-build/bin}

for program in lanprobe netdev-sim; do
  [[ -x "$bin/$program" ]] || { echo "run-lanprobe: $bin/$program is missing; build first" >&2; exit 1; }
done
command -v ip >/dev/null || { echo "run-lanprobe: the ip program (iproute2) is missing" >&2; exit 1; }

# A display over TCP would need a route out of Lanprobe's namespace, which it has on purpose not.
if [[ -n "${DISPLAY:-}" && "${QT_QPA_PLATFORM:-}" != offscreen && -z "${WAYLAND_DISPLAY:-}" ]]; then
  display_host=${DISPLAY%%:*}
  if [[ -n "$display_host" && "$display_host" != unix && "$display_host" != /* ]]; then
    echo "run-lanprobe: DISPLAY=$DISPLAY is reached over TCP, which Lanprobe's isolated namespace cannot do;" >&2
    echo "              use a local display (DISPLAY=:0), Xvfb (xvfb-run -a ./run lanprobe) or QT_QPA_PLATFORM=offscreen" >&2
    exit 1
  fi
fi

as_root=()
as_caller=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
    # sudo clears the environment; the desktop's variables are handed on by name, and Lanprobe
    # drops back to the calling user.
    keep=(HOME="$HOME" PATH="$PATH" USER="$(id -un)" LOGNAME="$(id -un)" LANG="${LANG:-C.UTF-8}")
    for variable in DISPLAY XAUTHORITY WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME \
                    QT_QPA_PLATFORM LANPROBE_SCREENSHOT DBUS_SESSION_BUS_ADDRESS; do
      [[ -n "${!variable:-}" ]] && keep+=("$variable=${!variable}")
    done
    [[ -n "${DISPLAY:-}" && -z "${XAUTHORITY:-}" ]] && keep+=("XAUTHORITY=$HOME/.Xauthority")
    as_caller=(setpriv --reuid="$(id -u)" --regid="$(id -g)" --init-groups -- env "${keep[@]}")
  else
    echo "run-lanprobe: Lanprobe and netdev-sim run in network namespaces of their own, and making them needs root." >&2
    echo "              Run ./run lanprobe as root, or give this user password-less sudo." >&2
    exit 1
  fi
fi

# Namespaces left by a run that was killed before it could clean up.
while read -r name _; do
  [[ "$name" =~ ^orv-lanprobe-([0-9]+)-(probe|devices)$ ]] || continue
  [[ -d /proc/${BASH_REMATCH[1]} ]] || "${as_root[@]}" ip netns delete "$name" 2>/dev/null || true
done < <(ip netns list 2>/dev/null || true)

probe_ns=orv-lanprobe-$$-probe
devices_ns=orv-lanprobe-$$-devices
# The subnet of netdev-sim's default plant; the namespaces are private, so it clashes with nothing.
subnet=10.219.75
state=$(mktemp -d)
sim_pid=""
lanprobe_pid=""
tail_pid=""

cleanup() {
  trap - EXIT
  trap "" INT TERM  # a second signal must not cut the clean-up short
  [[ -n "$lanprobe_pid" ]] && "${as_root[@]}" kill "$lanprobe_pid" 2>/dev/null || true
  [[ -n "$sim_pid" ]] && "${as_root[@]}" kill "$sim_pid" 2>/dev/null || true
  [[ -n "$tail_pid" ]] && kill "$tail_pid" 2>/dev/null || true
  # Deleting a namespace takes its end of the veth pair, and with it the other end.
  "${as_root[@]}" ip netns delete "$probe_ns" 2>/dev/null || true
  "${as_root[@]}" ip netns delete "$devices_ns" 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for ns in "$probe_ns" "$devices_ns"; do
  if ! "${as_root[@]}" ip netns add "$ns" 2>"$state/err"; then
    echo "run-lanprobe: cannot make a network namespace: $(cat "$state/err")" >&2
    exit 1
  fi
  "${as_root[@]}" ip -n "$ns" link set lo up
done
# Made inside Lanprobe's namespace with the peer put straight into the devices' one: no interface
# ever appears among this host's own.
"${as_root[@]}" ip -n "$probe_ns" link add lan0 type veth peer name dev0 netns "$devices_ns"
"${as_root[@]}" ip -n "$probe_ns" addr add "$subnet.1/24" dev lan0
"${as_root[@]}" ip -n "$probe_ns" link set lan0 up
"${as_root[@]}" ip -n "$devices_ns" addr add "$subnet.2/24" dev dev0
# The plant's devices inside the subnet own their addresses there, so ping and the passport by IP
# reach them.
for host in 10 11 12; do "${as_root[@]}" ip -n "$devices_ns" addr add "$subnet.$host/24" dev dev0; done
"${as_root[@]}" ip -n "$devices_ns" link set dev0 up

"${as_root[@]}" ip netns exec "$devices_ns" "$bin/netdev-sim" --interface dev0 --trace "$state/trace.jsonl" \
  >"$state/sim.out" 2>&1 &
sim_pid=$!
line=""
for _ in $(seq 100); do
  line=$(head -n 1 "$state/sim.out" 2>/dev/null || true)
  [[ "$line" == listening* ]] && break
  sleep 0.05
done
if [[ "$line" != listening* ]]; then
  echo "run-lanprobe: netdev-sim did not start:" >&2
  cat "$state/sim.out" >&2
  exit 1
fi
tail -n +2 -f "$state/sim.out" 2>/dev/null | sed -u 's/^/netdev-sim: /' &
tail_pid=$!

echo "netdev-sim: ${line#listening on } in namespace $devices_ns; trace in $state/trace.jsonl"
echo "Lanprobe runs in namespace $probe_ns; its only adapter is lan0 ($subnet.1/24), linked to the devices alone."
"${as_root[@]}" ip netns exec "$probe_ns" "${as_caller[@]}" "$bin/lanprobe" &
lanprobe_pid=$!
wait "$lanprobe_pid" || true
lanprobe_pid=""
