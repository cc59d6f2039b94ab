#!/usr/bin/env bash
# Shows that a change moves no output: builds REV (default: HEAD) beside the
# working tree, runs the example and every test of both builds with their
# folders kept (VELMO_TEST_KEEP), and compares every file the runs wrote,
# byte for byte but for time stamps and process ids.
#   bash scripts/compare-outputs.sh [REV] [ctest regex]
# The files that differ are listed; the exit status is 1 if any does.
# REV must already have the kept folders of tests/support (VELMO_TEST_KEEP).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:-HEAD}
filter=${2:-.}
# VELMO_COMPARE_BASE names a tree of REV already built (build/release) to
# compare with, so that several working trees can share one.
work="$root/build/compare"
mkdir -p "$work"
if [ -n "${VELMO_COMPARE_BASE:-}" ]; then
  base_src=$VELMO_COMPARE_BASE
else
  base_src="$work/base-src"
  if [ ! -d "$base_src" ]; then
    git -C "$root" worktree add --detach "$base_src" "$rev" >/dev/null
  else
    git -C "$base_src" checkout --detach --quiet "$(git -C "$root" rev-parse "$rev")"
  fi
  bash "$base_src/scripts/build.sh" release
fi
bash "$root/scripts/build.sh" release

for side in base new; do
  if [ "$side" = base ]; then tree="$base_src"; else tree="$root"; fi
  out="$work/$side"
  rm -rf "$out"
  mkdir -p "$out/example"
  (cd "$root" && git ls-files examples | sed 's|^examples/||' | (cd examples && xargs cp --parents -t "$out/example"))
  (cd "$out/example" && "$tree/build/release/velmo" example.ctl >console.txt 2>&1) || true
  VELMO_TEST_KEEP="$out" ctest --test-dir "$tree/build/release" -R "$filter" -j "$(nproc)" \
    >"$work/$side.ctest.log" 2>&1 || echo "some $side tests failed: see $work/$side.ctest.log"
done
python3 "$root/tools/compare/compare_outputs.py" "$work/base" "$work/new" "$base_src" "$root"
