#!/usr/bin/env bash
# The Debian packages as a user gets them: made by cpack from this build, unpacked with dpkg-deb
# into a scratch folder, and run from there. usage: package_test.sh BUILD_DIR VERSION
# Exit 77 (skipped) only when a tool the packages cannot be made or read without is missing.
set -euo pipefail
build=$1
version=$2
scratch=$build/packaging-test
root=$scratch/root
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

for tool in cpack dpkg-deb dpkg-shlibdeps file; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/deps.sh installs it)"
    exit 77
  fi
done
if [[ ! -f "$build/packaging/man/muxctl.1.gz" ]]; then
  echo "SKIP: the manual pages were not made (help2man was missing when the build was configured)"
  exit 77
fi

rm -rf "$scratch"
mkdir -p "$scratch" "$root"
sim_pid=
trap '[[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null; true' EXIT

started=$(date +%s)
if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
echo "cpack took $(($(date +%s) - started)) s"

arch=$(dpkg --print-architecture)
main_deb=$scratch/orv_${version}_${arch}.deb
sim_deb=$scratch/orv-sim_${version}_${arch}.deb
for deb in "$main_deb" "$sim_deb"; do
  [[ -f "$deb" ]] || { echo "FAIL: no $(basename "$deb"); cpack made: $(ls "$scratch"/*.deb 2>/dev/null)" >&2; exit 1; }
done

# Control fields: names, the project's version, dependencies computed from the binaries.
field() { dpkg-deb -f "$1" "$2"; }
check "orv is named orv" test "$(field "$main_deb" Package)" = orv
check "orv-sim is named orv-sim" test "$(field "$sim_deb" Package)" = orv-sim
check "orv carries the project's version" test "$(field "$main_deb" Version)" = "$version"
check "orv-sim carries the project's version" test "$(field "$sim_deb" Version)" = "$version"
main_depends=$(field "$main_deb" Depends)
sim_depends=$(field "$sim_deb" Depends)
echo "orv depends on: $main_depends"
echo "orv-sim depends on: $sim_depends"
check "orv depends on Qt 6 Widgets" grep -q 'libqt6widgets6' <<<"$main_depends"
check "orv depends on the C library" grep -q 'libc6' <<<"$main_depends"
check "orv-sim depends on the C library" grep -q 'libc6' <<<"$sim_depends"
check "orv does not depend on orv-sim" bash -c '! grep -q "orv-sim" <<<"$1"' _ "$main_depends"

# Layout: what each package holds, and that no stand-in lands where an installed program looks.
dpkg-deb -c "$main_deb" | awk '{print $6 ($7 == "->" ? " -> " $8 : "")}' >"$scratch/orv.list"
dpkg-deb -c "$sim_deb" | awk '{print $6 ($7 == "->" ? " -> " $8 : "")}' >"$scratch/orv-sim.list"
holds() { grep -qxF "$2" "$scratch/$1.list"; }
lacks() { ! grep -q "$2" "$scratch/$1.list"; }
for program in muxdesk setbench lanprobe muxctl; do
  check "orv holds /usr/lib/orv/$program" holds orv "./usr/lib/orv/$program"
  check "orv links /usr/bin/$program" holds orv "./usr/bin/$program -> ../lib/orv/$program"
done
for program in muxdesk setbench lanprobe; do
  check "orv holds the desktop entry of $program" holds orv "./usr/share/applications/orv-$program.desktop"
  check "orv holds the icon of $program" holds orv "./usr/share/icons/hicolor/scalable/apps/orv-$program.svg"
done
check "orv holds muxctl's manual page" holds orv ./usr/share/man/man1/muxctl.1.gz
check "orv holds its copyright file" holds orv ./usr/share/doc/orv/copyright
for program in chassis-sim netdev-sim; do
  check "orv-sim holds /usr/bin/$program" holds orv-sim "./usr/bin/$program"
  check "orv-sim holds the manual page of $program" holds orv-sim "./usr/share/man/man1/$program.1.gz"
  check "orv holds nothing of $program" lacks orv "$program"
done
for tool in Cardwipe factory-set; do
  check "orv-sim holds the stand-in $tool in /usr/lib/orv-sim" holds orv-sim "./usr/lib/orv-sim/$tool"
  check "orv holds no $tool" lacks orv "$tool"
done
check "orv-sim puts nothing beside the installed programs" lacks orv-sim '^\./usr/lib/orv/'
check "orv-sim puts no stand-in in /usr/bin" bash -c \
  '! grep "^\./usr/bin/" "$1" | grep -vxF -e ./usr/bin/ -e ./usr/bin/chassis-sim -e ./usr/bin/netdev-sim' _ \
  "$scratch/orv-sim.list"

dpkg-deb -x "$main_deb" "$root"
dpkg-deb -x "$sim_deb" "$root"

for binary in "$root"/usr/lib/orv/* "$root"/usr/bin/chassis-sim "$root"/usr/bin/netdev-sim "$root"/usr/lib/orv-sim/*; do
  check "$(basename "$binary") is stripped" bash -c 'file -L "$1" | grep -q ", stripped"' _ "$binary"
done

# Every program answers --version with its name and the project's version, without a display.
for program in muxdesk setbench lanprobe muxctl chassis-sim netdev-sim; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$root/usr/bin/$program" --version 2>&1 || true)
  check "$program --version prints \"$program $version\" (got \"$out\")" test "$out" = "$program $version"
done
for tool in Cardwipe factory-set; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$root/usr/lib/orv-sim/$tool" --version 2>&1 || true)
  check "$tool --version prints \"$tool $version\" (got \"$out\")" test "$out" = "$tool $version"
done

# The manual pages are the programs' own help.
for program in muxctl chassis-sim netdev-sim; do
  page=$(find "$root/usr/share/man/man1" -name "$program.1.gz")
  check "the manual page of $program names it" bash -c 'zcat "$1" | grep -q "^\.TH \"\?${2^^}"' _ "$page" "$program"
  # help2man writes each option with escaped hyphens.
  check "the manual page of $program lists --help and --version" \
    bash -c 'zcat "$1" | grep -qF "\-\-help" && zcat "$1" | grep -qF "\-\-version"' _ "$page"
done
check "muxctl's manual page has the scan command" bash -c 'zcat "$1" | grep -q "scan"' _ \
  "$root/usr/share/man/man1/muxctl.1.gz"

# The unpacked chassis-sim and muxctl against each other: a whole scan on loopback.
"$root/usr/bin/chassis-sim" --listen 127.0.0.1:0 >"$scratch/sim.out" 2>"$scratch/sim.err" &
sim_pid=$!
line=
for _ in $(seq 200); do
  line=$(head -n 1 "$scratch/sim.out" 2>/dev/null || true)
  [[ "$line" == listening* ]] && break
  sleep 0.05
done
if [[ "$line" != "listening on 127.0.0.1:"* ]]; then
  fail "the unpacked chassis-sim did not start: $(cat "$scratch/sim.err")"
else
  port=${line##*:}
  echo "unpacked chassis-sim on 127.0.0.1:$port"
  code=0
  MUXCTL_PASSWORD=orv timeout 300 "$root/usr/bin/muxctl" scan 127.0.0.1 "$port" 1 operator \
    --data "$scratch/data" --on-bad-sdt continue --json >"$scratch/scan.json" 2>"$scratch/scan.err" || code=$?
  check "the unpacked muxctl's scan ends with 0 (got $code: $(tail -n 3 "$scratch/scan.err"))" test "$code" = 0
  check "the scan printed the input programs" grep -q '"streams"' "$scratch/scan.json"
  check "the scan stored the PAT of input 1" test -s "$scratch/data/Table_PSI/Stream_in/Pin_1/PAT.tpsi"
  check "the scan logged in the report log" test -s "$scratch/data/Table_PSI/Log/Report_log.txt"
  check "the report log writes *** for the password" \
    grep -qF " 1 operator ***" "$scratch/data/Table_PSI/Log/Report_log.txt"
  check "the report log never holds the password" \
    bash -c '! grep -qF " 1 operator orv" "$1"' _ "$scratch/data/Table_PSI/Log/Report_log.txt"
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
fi

# The desktop entries as packaged.
if command -v desktop-file-validate >/dev/null; then
  for entry in "$root"/usr/share/applications/*.desktop; do
    check "$(basename "$entry") validates" desktop-file-validate "$entry"
  done
else
  echo "note: desktop-file-validate is not installed; the packaged entries were not validated"
fi

if command -v lintian >/dev/null; then
  started=$(date +%s)
  if lintian --fail-on error --tag-display-limit 0 "$main_deb" "$sim_deb" >"$scratch/lintian.log" 2>&1; then
    echo "ok: lintian reports no errors ($(($(date +%s) - started)) s)"
  else
    fail "lintian reports errors"
  fi
  cat "$scratch/lintian.log"
else
  echo "note: lintian is not installed; the packages were not checked by it"
fi

if ((failures)); then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "all checks passed"
