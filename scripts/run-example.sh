#!/usr/bin/env bash
# Installs what is missing, builds velmo (the program alone: scripts/test.sh builds the
# tests and benchmarks) and runs it on the bundled example catchment.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release velmo
cd "$root/examples"
"$root/build/release/velmo" example.ctl
echo
echo "The example's outputs are in $root/examples, beside example.ctl. Open qrout.stat first"
echo "(the discharge of each outlet, hour by hour, and at its end the efficiency block against"
echo "the gauge), then Velmo_Diag.xml (every message of the run); README.md, \"The example\","
echo "tells what each output holds."
