#!/usr/bin/env bash
# Makes the pictures of docs/images/ from the running programs, offscreen: chassis-sim with its
# default chassis, then Muxdesk's window walked through the scan in both languages.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build --preset default --target chassis-sim muxdesk-shots >/dev/null
bin=build/bin
out=docs/images
mkdir -p "$out"
state=$(mktemp -d)
trap 'kill "$sim_pid" 2>/dev/null || true; rm -rf "$state"' EXIT
# The default remultiplexer, with two of its inputs playing streams whose programs draw warnings.
cat >"$state/chassis.json" <<'JSON'
{"modules":[{"slot":1,"type":8,"firmware":{"software":6,"hardware":1},"scrambling":true,"time_shift":true,"flash_card":{"present":true,"sectors":4000000},
  "output":{"kind":"cable","symbol_rate":6875,"modulation_class":5},
  "streams":[{"input":1,"generated":"eight-programs"},{"input":2,"generated":"service-warnings"},
             {"input":3,"generated":"shared-streams"},{"input":4,"generated":"two-programs"}],
  "signal_inputs":[1,2,3,4],"registers":{"0x3804":[112,148]}}]}
JSON
# The table block the module keeps from an earlier write, for the previous-scan viewer: three
# records (PMT PID, name, page, position, stream entries of PID and kind), the rest zero.
mkdir -p "$state/blocks"
block="$state/blocks/table-slot-1.bin"
head -c 16512 /dev/zero >"$block"
put() { printf "$2" | dd of="$block" bs=1 seek="$1" conv=notrunc status=none; }
put 130 '\x00\x04'; put 133 'News 24'; put 590 '\x00\x00'
put 592 '\x00\x01\x00\x01\x01\x01\x02\x01\x03'
put 642 '\x01\x04'; put 645 'Music FM'; put 1102 '\x08\x01'
put 1104 '\x00\x02\x00\x02\x02\x03'
put 1154 '\x02\x04'; put 1157 'Sport Extra HD'; put 1614 '\x01\x00'
put 1616 '\x10\x02\x00\x11\x02\x01\x12\x02\x03\x13\x02\x03\x14\x02\x06'
"$bin/chassis-sim" --listen 127.0.0.1:0 --config "$state/chassis.json" --state "$state/blocks" >"$state/sim.out" 2>"$state/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  line=$(head -n 1 "$state/sim.out" 2>/dev/null || true)
  [[ "$line" == listening* ]] && break
  sleep 0.05
done
[[ "${line:-}" == listening* ]] || { echo "chassis-sim did not start" >&2; cat "$state/sim.err" >&2; exit 1; }
port=${line##*:}
for lang in en ru; do
  # A missing SDT asks the operator; the pictures take the confirmation path.
  QT_QPA_PLATFORM=offscreen MUXDESK_HOME="$state/muxdesk-$lang" XDG_CONFIG_HOME="$state/config" \
    ORV_RUNTIME_DIR="$state/run" MUXCTL_PASSWORD=orv \
    "$bin/muxdesk-shots" 127.0.0.1 "$port" 1 operator "$out" "$lang"
done
# Setbench's main window, the connection dialog of a start from the menu (both languages) and,
# as root, Lanprobe on a LAN of network namespaces: the GUI tests save these pictures when
# ORV_GRAB_DIR (LANPROBE_TEST_SCREENSHOT for Lanprobe) names where.
cmake --build --preset default --target gui_windows_test gui_connect_test lanprobe_ui_net_tests >/dev/null
QT_QPA_PLATFORM=offscreen ORV_GRAB_DIR="$state" build/tests/gui_windows_test \
  --gtest_filter='GuiWindows.SetbenchShowsDeviceReadyThenTheMainWindowWithTheModuleNumber' >/dev/null
cp "$state/setbench.png" "$out/setbench-en.png"
# Setbench's channel inputs panel and MPEG-2 window, both languages, on the Setbench chassis.
cmake --build --preset default --target setbench_mpeg2_gui_tests >/dev/null
QT_QPA_PLATFORM=offscreen ORV_GRAB_DIR="$out" build/tests/setbench_mpeg2_gui_tests >/dev/null
# Setbench's AVC encoder window on the simulator's AVC module, English and Russian.
cmake --build --preset default --target setbench_ui_tests >/dev/null
QT_QPA_PLATFORM=offscreen ORV_GRAB_DIR="$out" build/tests/setbench_ui_tests \
  --gtest_filter='AvcWindow.PicturesInBothLanguages' >/dev/null
# The modulator controls of a modulator module (slot 17) and of a channel module with a
# modulator stage (slot 1) after a write, in both languages.
cmake --build --preset default --target setbench_ui_tests >/dev/null
QT_QPA_PLATFORM=offscreen ORV_GRAB_DIR="$out" build/tests/setbench_ui_tests \
  --gtest_filter='Languages/ModulatorWindow.*:ModulatorControlsWindow.DvbtRegime*:ModulatorControlsWindow.Mux*' >/dev/null
# The four-channel DVB-C modulator's window, as identification opens it, in both languages.
cmake --build --preset default --target setbench_dvbc_gui_tests >/dev/null
QT_QPA_PLATFORM=offscreen ORV_GRAB_DIR="$state" build/tests/setbench_dvbc_gui_tests \
  --gtest_filter='DvbcWindow.IdentificationOpensItInsteadOfTheMainWindow:DvbcWindow.RussianOneChannelModule' >/dev/null
cp "$state/setbench-dvbc-en.png" "$state/setbench-dvbc-ru.png" "$state/setbench-dvbc-warning-ru.png" "$out/"
QT_QPA_PLATFORM=offscreen ORV_GRAB_DIR="$out" build/tests/gui_connect_test \
  --gtest_filter='GuiConnect.CaptionsFollowTheInterfaceLanguage' >/dev/null
if [[ $(id -u) -eq 0 ]]; then
  QT_QPA_PLATFORM=offscreen LANPROBE_TEST_SCREENSHOT="$out/lanprobe-en.png" build/tests/lanprobe_ui_net_tests \
    --gtest_filter='LanprobeWindowOnTheLan.*' >/dev/null
else
  echo "screenshots: Lanprobe's picture needs root for its network namespaces; kept as it was" >&2
fi
# Setbench's four-channel DVB-C window and the ASI input quarter's rows.
cmake --build --preset default --target setbench_dvbc_gui_tests >/dev/null
QT_QPA_PLATFORM=offscreen ORV_GRAB_DIR="$out" build/tests/setbench_dvbc_gui_tests >/dev/null
QT_QPA_PLATFORM=offscreen ORV_GRAB_DIR="$state" build/tests/setbench_ui_tests \
  --gtest_filter='TwiksGroups.InputModulesShowTheirRowsAndWriteIfWithTheCommutationOffset' >/dev/null
cp "$state/setbench-asi-rows-4.png" "$out/setbench-asi-rows-4.png"
ls -1 "$out"
