#!/usr/bin/env bash
# The desktop entries of Muxdesk, Setbench and Lanprobe: valid for desktop-file-validate, named in
# English and Russian, starting their program without arguments, with an icon of their own.
# usage: desktop_entries_test.sh PACKAGING_DIR   (exit 77: desktop-file-validate is missing)
set -euo pipefail
dir=$1
if ! command -v desktop-file-validate >/dev/null; then
  echo "SKIP: desktop-file-validate is not installed (scripts/deps.sh installs desktop-file-utils)"
  exit 77
fi
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
value() { sed -n "s/^$2=//p" "$1"; }
for program in muxdesk setbench lanprobe; do
  before=$failures
  entry=$dir/desktop/orv-$program.desktop
  [[ -f "$entry" ]] || { fail "no $entry"; continue; }
  # The validator's hints are advice; errors and warnings fail the entry.
  if ! report=$(desktop-file-validate "$entry" 2>&1) || { [[ -n "$report" ]] && grep -qv ': hint: ' <<<"$report"; }; then
    fail "$report"
  fi
  [[ "$(value "$entry" Exec)" == "$program" ]] || fail "$entry: Exec is not \"$program\" alone"
  [[ -n "$(value "$entry" 'Name\[ru\]')" ]] || fail "$entry: no Russian name"
  [[ -n "$(value "$entry" 'Comment\[ru\]')" ]] || fail "$entry: no Russian comment"
  # The Russian name is Cyrillic text (UTF-8 lead bytes 0xD0 and 0xD1), not a copy of the English one.
  LC_ALL=C grep -q $'^Name\\[ru\\]=.*[\xd0\xd1]' "$entry" || fail "$entry: the Russian name has no Russian word"
  icon=$(value "$entry" Icon)
  [[ "$icon" == "orv-$program" ]] || fail "$entry: Icon is \"$icon\""
  svg=$dir/icons/$icon.svg
  if [[ ! -f "$svg" ]]; then
    fail "no icon $svg"
  elif ! grep -q '<svg ' "$svg" || ! grep -q 'viewBox="0 0 48 48"' "$svg"; then
    fail "$svg: not a square SVG picture"
  fi
  ((failures > before)) || echo "ok: $entry"
done
((failures == 0)) || { echo "$failures checks failed" >&2; exit 1; }
