#!/usr/bin/env bash
# How long corvan-wallet takes to start and end, each figure a ratio against an anchor timed in the same run:
# `corvan-wallet --version`, `address` of a vault (read, not opened) and `identity` of a seed file beside a
# minimal program linked against the same libraries in the same way, so that work done in main (rather than
# by the loader) shows as the gap between them; `--version` and `address` beside a static `int main(){}`;
# and `draw` against a local node (tools/bench_draw_node.py) for a key of 65 536 units, beside `--version`,
# the same eight requests and the same round computed in one process (cli_benchmarks), and what loading the
# network module costs (a program that loads it and opens one transport, less the minimal program). Every
# program runs in turn, run after run, in rounds, so that a change in the machine's other work falls on all
# alike; each ratio is the median of the rounds' ratios. Also checks that the C++ runtime is linked in, and
# the peak memory of `address` and of `create`. The times themselves are printed, not held to a target: no
# shared machine keeps a whole process under a fixed number of milliseconds.
#   tools/bench_wallet_start.sh [BUILD_DIR]   (default build-bench; the programs must be built there)
# Targets: --version, address and identity at most 1.5 x the minimal program; --version and address at most
# 4 x the static program; draw at most 1.2 x (--version + in process + the module's load). Peak memory:
# address at most 12 MiB; create at most 256 MiB + 16 MiB (its key derivation's memory once).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
wallet=$build/cli/corvan-wallet
signer=$build/signer/corvan-signer
in_process=$build/cli/cli_benchmarks

module=$build/lib/corvan/corvan-transport.so

if [ ! -x /usr/bin/time ]; then
  echo "installing: time"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends time
fi
for program in "$wallet" "$signer" "$in_process" "$module"; do
  if [ ! -x "$program" ]; then
    echo "bench: $program is not built" >&2
    exit 1
  fi
done

failed=0
needed=$(readelf -d "$wallet" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED of corvan-wallet: $(echo $needed)"
if grep -q '^libstdc++' <<<"$needed"; then
  echo "MISS: corvan-wallet loads libstdc++ at run time" >&2
  failed=1
fi

# The anchor programs (tools/bench_anchor_programs.sh).
work=$(mktemp -d)
node_pid=
trap '[ -z "$node_pid" ] || kill "$node_pid"; rm -rf "$work"' EXIT
source tools/bench_anchor_programs.sh
build_anchor_programs "$wallet" "$work"
minimal_needed=$(readelf -d "$work/minimal" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ "$(sort <<<"$minimal_needed")" != "$(sort <<<"$needed")" ]; then
  echo "note: the minimal program names $(echo $minimal_needed)" >&2
fi

# A vault for `address`, written by the signer with its light key derivation (address never derives).
vault=$work/vault.json
printf '{"id":1,"op":"open","path":"%s"}\n{"id":2,"op":"import_key","key":"0x%s","password":"bench password"}\n' \
  "$vault" "$(printf '46%.0s' {1..32})" | CORVAN_SIGNER_LIGHT_KDF=1 "$signer" >/dev/null
if ! "$wallet" --vault "$vault" address >/dev/null; then
  echo "bench: corvan-wallet address fails on the signer's vault" >&2
  exit 1
fi

# The identity secret of RFC 8032's first test, as a person keeps it: one line of hex.
seed=$work/seed
echo 9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60 >"$seed"
if ! "$wallet" identity --seed-file "$seed" >/dev/null; then
  echo "bench: corvan-wallet identity fails on the seed file" >&2
  exit 1
fi

# The node for draw; its first line is its port.
python3 tools/bench_draw_node.py >"$work/node" &
node_pid=$!
for _ in $(seq 100); do
  [ -s "$work/node" ] && break
  sleep 0.1
done
node_url=http://127.0.0.1:$(head -n 1 "$work/node")
if ! "$wallet" --rpc "$node_url" draw >/dev/null; then
  echo "bench: corvan-wallet draw fails against the bench node" >&2
  exit 1
fi

CORVAN_BENCH_NODE=$node_url "$in_process" --benchmark_filter=BM_DrawRequestsAndRound --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/in_process.json"

python3 - "$work" "$wallet" "$vault" "$seed" "$node_url" "$module" <<'PY' || failed=1
import json, os, statistics, sys, time
work, wallet, vault, seed, node_url, module = sys.argv[1:7]
rounds, runs = 9, 40
programs = {
    "static int main(){}": [f"{work}/static"],
    "minimal program": [f"{work}/minimal"],
    "module load": [f"{work}/module_load", module],
    "--version": [wallet, "--version"],
    "address": [wallet, "--vault", vault, "address"],
    "identity": [wallet, "identity", "--seed-file", seed],
    "draw": [wallet, "--rpc", node_url, "draw"],
}
in_process = json.load(open(f"{work}/in_process.json"))["benchmarks"]
in_process_ms = next(b["real_time"] for b in in_process if b.get("aggregate_name") == "median")
null = os.open(os.devnull, os.O_RDWR)
streams = [(os.POSIX_SPAWN_DUP2, null, fd) for fd in (0, 1, 2)]
environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
def run_ms(argv):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, environment, file_actions=streams)
    _, status = os.waitpid(pid, 0)
    ms = (time.perf_counter() - start) * 1000
    if status != 0:
        sys.exit(f"bench: {' '.join(argv)} failed")
    return ms
# (figure, what it is measured against, the anchor's time from a round's medians, target)
targets = [(f"corvan-wallet {name} at most 1.5 x the minimal program", name, lambda m: m["minimal program"], 1.5)
           for name in ("--version", "address", "identity")]
targets += [(f"corvan-wallet {name} at most 4 x a static int main(){{}}", name, lambda m: m["static int main(){}"], 4)
            for name in ("--version", "address")]
targets.append(("corvan-wallet draw at most 1.2 x (--version + in process + module load)", "draw",
                lambda m: m["--version"] + in_process_ms + max(0.0, m["module load"] - m["minimal program"]), 1.2))
for argv in programs.values():  # warm the caches
    for _ in range(5):
        run_ms(argv)
medians = {name: [] for name in programs}
ratios = [[] for _ in targets]
for _ in range(rounds):
    times = {name: [] for name in programs}
    for _ in range(runs):
        for name, argv in programs.items():
            times[name].append(run_ms(argv))
    round_medians = {name: statistics.median(ms) for name, ms in times.items()}
    for name, ms in round_medians.items():
        medians[name].append(ms)
    for i, (_, name, anchor, _) in enumerate(targets):
        ratios[i].append(round_medians[name] / anchor(round_medians))
print("medians of %d rounds of %d runs, in turn: " % (rounds, runs) +
      ", ".join(f"{name} {statistics.median(ms):.2f} ms" for name, ms in medians.items()))
print(f"draw's requests and round in one process: {in_process_ms:.2f} ms")
failed = False
for (what, _, _, target), values in zip(targets, ratios):
    ratio = statistics.median(values)
    ok = ratio <= target
    failed |= not ok
    print(("met:  " if ok else "MISS: ") + f"{what} ({ratio:.2f} x)")
sys.exit(1 if failed else 0)
PY

# GNU time's peak resident size of the program itself (a figure taken from wait4 in a test program would
# carry the parent's own size across fork and exec).
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
printf 'bench password\n' >"$work/password"
version_kib=$(peak_kib "$wallet" --version)
address_kib=$(peak_kib "$wallet" --vault "$vault" address)
create_kib=$(peak_kib "$wallet" --vault "$work/created.json" create --password-file "$work/password")
echo "peak memory: --version $version_kib KiB, address $address_kib KiB, create $create_kib KiB"
memory_checks=(
  "$((address_kib <= 12 * 1024))|address at most 12 MiB"
  "$((create_kib <= (256 + 16) * 1024))|create at most 256 MiB + 16 MiB"
)
for check in "${memory_checks[@]}"; do
  if [ "${check%%|*}" = 1 ]; then
    echo "met:  ${check#*|}"
  else
    echo "MISS: ${check#*|}"
    failed=1
  fi
done

exit $failed
