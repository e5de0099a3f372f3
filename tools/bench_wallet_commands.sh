#!/usr/bin/env bash
# How much corvan-wallet adds to the work of `settlement` and `sign`: each program run is timed beside the
# same work done in process and the program's bare start (`--version`), all in the same run of
# cli_benchmarks (cli/wallet_commands_benchmark.cpp), medians of five repetitions. The in-process figures
# take what a fresh program pays too: settlement's adds the network module's load (tools/bench_module_load.cpp
# against a minimal program with the same libraries, run in turn), and sign's runs with a fixed allocation
# threshold, so that its key derivation's memory is mapped afresh each time as a new process maps it
# (otherwise the allocator keeps it from one repetition to the next and the page faults never show).
#   tools/bench_wallet_commands.sh [BUILD_DIR]   (default build-bench; built with CORVAN_BENCHMARKS=ON)
# Targets: settlement against the scripted node, its transaction 300 blocks below the head (293 requests),
# at most 1.2 x (the same requests in process through one client + the module's load + --version); sign
# with a vault of the light profile at most 1.75 x (--version + unsealing the vault and signing the
# envelope in process): the loop in process repeats its key derivation warm, which one run of the program
# never is; a quiet machine showed 1.44 to 1.58 x, the same for the code of the round before.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
bench=$build/cli/cli_benchmarks
wallet=$build/cli/corvan-wallet
module=$build/lib/corvan/corvan-transport.so
for program in "$bench" "$wallet" "$module"; do
  if [ ! -e "$program" ]; then
    echo "bench: $program is not built" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source tools/bench_anchor_programs.sh
build_anchor_programs "$wallet" "$work"

GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072 "$bench" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$work/times.json" --benchmark_out_format=json >/dev/null
python3 - "$work" "$module" <<'PY'
import json, os, statistics, sys, time
work, module = sys.argv[1:3]
null = os.open(os.devnull, os.O_RDWR)
streams = [(os.POSIX_SPAWN_DUP2, null, fd) for fd in (0, 1, 2)]
def run_ms(argv):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, {"PATH": "/usr/bin:/bin"}, file_actions=streams)
    _, status = os.waitpid(pid, 0)
    if status != 0:
        sys.exit(f"bench: {' '.join(argv)} failed")
    return (time.perf_counter() - start) * 1000
loads, minimals = [], []
for _ in range(200):
    loads.append(run_ms([f"{work}/module_load", module]))
    minimals.append(run_ms([f"{work}/minimal"]))
module_ms = max(0.0, statistics.median(loads) - statistics.median(minimals))
medians = {}
for b in json.load(open(f"{work}/times.json"))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        medians[b["run_name"]] = b["real_time"]  # milliseconds
version = medians["BM_WalletVersion"]
rows = (
    ("settlement", medians["BM_SettlementProgram"], medians["BM_SettlementInProcess"] + module_ms,
     "the requests in process + the module's load", 1.2),
    ("sign", medians["BM_SignProgram"], medians["BM_SignInProcess"], "unseal and sign in process", 1.75),
)
print(f"medians: corvan-wallet --version {version:.2f} ms, the network module's load {module_ms:.2f} ms")
failed = False
for name, program, in_process, what, target in rows:
    ratio = program / (in_process + version)
    ok = ratio <= target
    failed |= not ok
    print(f"medians: {name} {program:.2f} ms, {what} {in_process:.2f} ms")
    print(("met:  " if ok else "MISS: ") + f"{name} at most {target} x ({what} + --version) ({ratio:.2f} x)")
sys.exit(1 if failed else 0)
PY
