#!/usr/bin/env bash
# How long corvan-wallet takes to start and end: `corvan-wallet --version` timed beside `true` and beside a
# minimal program linked against the same libraries in the same way, so that work done in main (rather
# than by the loader) shows as the gap between the two. Also checks that the C++ runtime is linked in.
#   tools/bench_wallet_start.sh [BUILD_DIR]   (default build-bench; the program must be built there)
# Targets: median at most 20 ms, and at or below 15 ms; at most 1.1 times the minimal program's median.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
wallet=$build/cli/corvan-wallet

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(time)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
if [ ! -x "$wallet" ]; then
  echo "bench: $wallet is not built" >&2
  exit 1
fi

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
trap 'rm -rf "$work"' EXIT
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
minimal_needed=$(readelf -d "$work/minimal" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ "$(sort <<<"$minimal_needed")" != "$(sort <<<"$needed")" ]; then
  echo "note: the minimal program names $(echo $minimal_needed)" >&2
fi

hyperfine -N --warmup 20 --runs 300 --export-json "$work/times.json" \
  true "$wallet --version" "$work/minimal"
echo "peak memory of corvan-wallet --version: $(/usr/bin/time -f '%M KiB' "$wallet" --version 2>&1 >/dev/null)"

python3 - "$work/times.json" <<'PY' || failed=1
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
true_ms, wallet_ms, minimal_ms = (r["median"] * 1000 for r in runs)
print(f"medians: true {true_ms:.2f} ms, corvan-wallet --version {wallet_ms:.2f} ms, minimal program {minimal_ms:.2f} ms")
checks = [
    (wallet_ms <= 20, "corvan-wallet at most 20 ms"),
    (wallet_ms <= 15, "corvan-wallet at or below 15 ms"),
    (wallet_ms <= 1.1 * minimal_ms, f"corvan-wallet at most 1.1 x the minimal program ({wallet_ms / minimal_ms:.2f} x)"),
]
for ok, what in checks:
    print(("met:  " if ok else "MISS: ") + what)
sys.exit(0 if all(ok for ok, _ in checks) else 1)
PY
exit $failed
