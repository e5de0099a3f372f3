#!/usr/bin/env bash
# How long corvan-wallet takes to start and end: `corvan-wallet --version`, `address` of a vault (read,
# not opened) and `identity` of a seed file, timed beside `true` and beside a minimal program linked against
# the same libraries in the same way, so that work done in main (rather than by the loader) shows as the gap
# between them; and `--version` and `address` against a static `int main(){}`, interleaved run by run, in
# rounds, each ratio the median of the rounds'. Also `draw` against a local node (tools/bench_draw_node.py)
# for a key of 65 536 units, beside the same eight requests and the same round computed in one process
# (cli_benchmarks). Also checks that the C++ runtime is linked in, and the peak memory of `address` and of
# `create`.
#   tools/bench_wallet_start.sh [BUILD_DIR]   (default build-bench; the programs must be built there)
# Targets, for --version, address and identity alike: median at most 20 ms, and at or below 15 ms; at most
# 1.1 times the minimal program's median. --version and address: at most 4 times the static program. draw:
# at most 1.2 times the sum of the --version median and the in-process median. Peak memory: address at
# most 12 MiB; create at most 256 MiB + 16 MiB (its key derivation's memory once).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
wallet=$build/cli/corvan-wallet
signer=$build/signer/corvan-signer
in_process=$build/cli/cli_benchmarks

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(time)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
for program in "$wallet" "$signer" "$in_process"; do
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

# The minimal program: an empty main, the same runtime flags, and every shared library the wallet names
# (the C library comes by itself; nothing else, such as the libm g++ adds).
work=$(mktemp -d)
node_pid=
trap '[ -z "$node_pid" ] || kill "$node_pid"; rm -rf "$work"' EXIT
echo 'int main() { return 0; }' >"$work/minimal.cpp"
libs=()
for lib in $needed; do
  case $lib in
    libc.so.*) ;;
    *) libs+=("-l:$lib") ;;
  esac
done
g++ -O2 -std=c++23 "$work/minimal.cpp" -o "$work/minimal" -static-libstdc++ -static-libgcc \
  -Wl,--no-as-needed "${libs[@]}" -Wl,--as-needed
g++ -O2 "$work/minimal.cpp" -o "$work/static" -static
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

hyperfine -N --warmup 20 --runs 300 --export-json "$work/times.json" \
  true "$wallet --version" "$wallet --vault $vault address" "$work/minimal" "$wallet identity --seed-file $seed" \
  "$wallet --rpc $node_url draw"
CORVAN_BENCH_NODE=$node_url "$in_process" --benchmark_filter=BM_DrawRequestsAndRound --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/in_process.json"

# The start against the static program: the three in turn, run after run, so that a change in the machine's
# other work falls on all alike.
python3 - "$work/static" "$wallet" "$vault" <<'PY' || failed=1
import os, statistics, sys, time
static, wallet, vault = sys.argv[1:4]
rounds, runs = 9, 40
programs = (("static int main(){}", [static]), ("--version", [wallet, "--version"]),
            ("address", [wallet, "--vault", vault, "address"]))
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
ratios = {name: [] for name, _ in programs[1:]}
medians = {name: [] for name, _ in programs}
for _ in range(rounds):
    times = {name: [] for name, _ in programs}
    for _ in range(runs):
        for name, argv in programs:
            times[name].append(run_ms(argv))
    for name in times:
        medians[name].append(statistics.median(times[name]))
    for name in ratios:
        ratios[name].append(medians[name][-1] / medians["static int main(){}"][-1])
print("interleaved, medians of %d rounds of %d runs: " % (rounds, runs) +
      ", ".join(f"{name} {statistics.median(ms):.2f} ms" for name, ms in medians.items()))
failed = False
for name, values in ratios.items():
    ratio = statistics.median(values)
    ok = ratio <= 4
    failed |= not ok
    print(("met:  " if ok else "MISS: ") + f"corvan-wallet {name} at most 4 x a static int main(){{}} ({ratio:.2f} x)")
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

python3 - "$work/times.json" "$work/in_process.json" <<'PY' || failed=1
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
true_ms, version_ms, address_ms, minimal_ms, identity_ms, draw_ms = (r["median"] * 1000 for r in runs)
in_process = json.load(open(sys.argv[2]))["benchmarks"]
in_process_ms = next(b["real_time"] for b in in_process if b.get("aggregate_name") == "median")
print(f"medians: true {true_ms:.2f} ms, corvan-wallet --version {version_ms:.2f} ms, "
      f"corvan-wallet address {address_ms:.2f} ms, corvan-wallet identity {identity_ms:.2f} ms, "
      f"minimal program {minimal_ms:.2f} ms")
print(f"draw: corvan-wallet {draw_ms:.2f} ms; its requests and round in one process {in_process_ms:.2f} ms")
checks = []
draw_base = version_ms + in_process_ms
checks.append((draw_ms <= 1.2 * draw_base,
               f"corvan-wallet draw at most 1.2 x (--version + in process) ({draw_ms / draw_base:.2f} x)"))
for what, ms in (("--version", version_ms), ("address", address_ms), ("identity", identity_ms)):
    checks += [
        (ms <= 20, f"corvan-wallet {what} at most 20 ms"),
        (ms <= 15, f"corvan-wallet {what} at or below 15 ms"),
        (ms <= 1.1 * minimal_ms, f"corvan-wallet {what} at most 1.1 x the minimal program ({ms / minimal_ms:.2f} x)"),
    ]
for ok, what in checks:
    print(("met:  " if ok else "MISS: ") + what)
sys.exit(0 if all(ok for ok, _ in checks) else 1)
PY
exit $failed
