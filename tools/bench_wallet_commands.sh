#!/usr/bin/env bash
# How much corvan-wallet adds to the work of `settlement` and `sign`: each program run is timed beside the
# same work done in process and the program's bare start (`--version`), all in the same run of
# cli_benchmarks (cli/wallet_commands_benchmark.cpp), medians of five repetitions.
#   tools/bench_wallet_commands.sh [BUILD_DIR]   (default build-bench; built with CORVAN_BENCHMARKS=ON)
# Targets: settlement against the scripted node, its transaction 300 blocks below the head (293 requests),
# at most 1.2 x (the same requests in process through one client + --version); sign with a vault of the
# light profile at most 1.2 x (--version + unsealing the vault and signing the envelope in process).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
bench=$build/cli/cli_benchmarks
if [ ! -x "$bench" ]; then
  echo "bench: $bench is not built" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/times.json" --benchmark_out_format=json >/dev/null
python3 - "$work/times.json" <<'PY'
import json, sys
medians = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        medians[b["run_name"]] = b["real_time"]  # milliseconds
version = medians["BM_WalletVersion"]
rows = (
    ("settlement", medians["BM_SettlementProgram"], medians["BM_SettlementInProcess"], "the requests in process"),
    ("sign", medians["BM_SignProgram"], medians["BM_SignInProcess"], "unseal and sign in process"),
)
print(f"medians: corvan-wallet --version {version:.2f} ms")
failed = False
for name, program, in_process, what in rows:
    ratio = program / (in_process + version)
    ok = ratio <= 1.2
    failed |= not ok
    print(f"medians: {name} {program:.2f} ms, {what} {in_process:.2f} ms")
    print(("met:  " if ok else "MISS: ") + f"{name} at most 1.2 x ({what} + --version) ({ratio:.2f} x)")
sys.exit(1 if failed else 0)
PY
