#!/usr/bin/env bash
# ./run lanprobe: after the build, puts netdev-sim with a few simulated devices into a network
# namespace joined to this host by a veth pair (the host end gets an address), opens Lanprobe on
# this host, and removes the namespace and the simulator again when Lanprobe closes.
#
# Making a namespace needs root; run as root, or with password-less sudo for `ip`.
# ORV_BIN_DIR picks the binaries (default build/bin); LANPROBE_SCREENSHOT=FILE makes Lanprobe
# save a picture of its window after the first refresh.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${ORV_BIN_DIR:-build/bin}

for program in lanprobe netdev-sim; do
  [[ -x "$bin/$program" ]] || { echo "run-lanprobe: $bin/$program is missing; build first" >&2; exit 1; }
done
command -v ip >/dev/null || { echo "run-lanprobe: the ip program (iproute2) is missing" >&2; exit 1; }

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
  else
    echo "run-lanprobe: netdev-sim runs in a network namespace of its own, and making one needs root." >&2
    echo "              Run ./run lanprobe as root, or give this user password-less sudo." >&2
    exit 1
  fi
fi

ns=orv-lanprobe-$$
host_if=lpr$$h
state=$(mktemp -d)
sim_pid=""
lanprobe_pid=""
tail_pid=""

cleanup() {
  trap - EXIT
  trap "" INT TERM  # a second signal must not cut the clean-up short
  [[ -n "$lanprobe_pid" ]] && kill "$lanprobe_pid" 2>/dev/null || true
  [[ -n "$sim_pid" ]] && "${as_root[@]}" kill "$sim_pid" 2>/dev/null || true
  [[ -n "$tail_pid" ]] && kill "$tail_pid" 2>/dev/null || true
  # Deleting the namespace takes its end of the veth pair, and with it the host's end.
  "${as_root[@]}" ip netns delete "$ns" 2>/dev/null || true
  "${as_root[@]}" ip link delete "$host_if" 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A private /24 that nothing on this host uses yet.
subnet=""
for third in $(seq 75 99); do
  candidate=10.219.$third
  if ! ip -4 route show | grep -q "^$candidate\." && ! ip -4 -o addr show | grep -q " $candidate\."; then
    subnet=$candidate
    break
  fi
done
[[ -n "$subnet" ]] || { echo "run-lanprobe: no free 10.219.x.0/24 subnet for the simulated LAN" >&2; exit 1; }

if ! "${as_root[@]}" ip netns add "$ns" 2>"$state/err"; then
  echo "run-lanprobe: cannot make a network namespace: $(cat "$state/err")" >&2
  exit 1
fi
"${as_root[@]}" ip link add "$host_if" type veth peer name lan0 netns "$ns"
"${as_root[@]}" ip addr add "$subnet.1/24" dev "$host_if"
"${as_root[@]}" ip link set "$host_if" up
"${as_root[@]}" ip -n "$ns" link set lo up
"${as_root[@]}" ip -n "$ns" addr add "$subnet.2/24" dev lan0
# The devices inside the subnet own their addresses there, so ping and the passport by IP reach them.
for host in 10 11 12; do "${as_root[@]}" ip -n "$ns" addr add "$subnet.$host/24" dev lan0; done
"${as_root[@]}" ip -n "$ns" link set lan0 up

cat >"$state/devices.json" <<JSON
{
  "setPauseMs": 12000,
  "devices": [
    {"name": "encoder rack 1", "mac": "00:08:DC:4E:21:0B", "ip": "$subnet.11", "mask": "255.255.255.0",
     "gateway": "$subnet.1", "passport": "ORVLAB ENCODER E-200;SERIAL=E200-0117;FW=2.4.1;MAC=00:08:DC:4E:21:0B"},
    {"name": "modulator rack 2", "mac": "00:08:DC:4E:20:F3", "ip": "$subnet.10", "mask": "255.255.255.0",
     "gateway": "$subnet.1", "passport": "ORVLAB MODULATOR M-40;SERIAL=M40-0031;FW=1.9.0;MAC=00:08:DC:4E:20:F3"},
    {"name": "remux rack 3", "mac": "00:08:DC:4E:22:90", "ip": "$subnet.12", "mask": "255.255.255.0",
     "gateway": "$subnet.1"},
    {"name": "fresh from the factory", "mac": "00:08:DC:01:00:05", "ip": "192.168.1.100",
     "mask": "255.255.255.0", "gateway": "192.168.1.1"}
  ]
}
JSON

"${as_root[@]}" ip netns exec "$ns" "$bin/netdev-sim" --interface lan0 --config "$state/devices.json" \
  --trace "$state/trace.jsonl" >"$state/sim.out" 2>&1 &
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

echo "netdev-sim: 4 devices in namespace $ns behind $host_if ($subnet.1/24 on this host); trace in $state/trace.jsonl"
echo "Lanprobe tries this host's Ethernet adapters in order; the simulated devices answer on $host_if."
"$bin/lanprobe" &
lanprobe_pid=$!
wait "$lanprobe_pid" || true
lanprobe_pid=""
