#!/usr/bin/env bash
# How long corvan-wallet takes to start and end: `corvan-wallet --version`, and `address` of a vault (read,
# not opened), timed beside `true` and beside a minimal program linked against the same libraries in the
# same way, so that work done in main (rather than by the loader) shows as the gap between them. Also
# checks that the C++ runtime is linked in, and the peak memory of `address` and of `create`.
#   tools/bench_wallet_start.sh [BUILD_DIR]   (default build-bench; the programs must be built there)
# Targets, for --version and address alike: median at most 20 ms, and at or below 15 ms; at most 1.1 times
# the minimal program's median. Peak memory: address at most 12 MiB; create at most 256 MiB + 16 MiB (its
# key derivation's memory once).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
wallet=$build/cli/corvan-wallet
signer=$build/signer/corvan-signer

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(time)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
for program in "$wallet" "$signer"; do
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

# A vault for `address`, written by the signer with its light key derivation (address never derives).
vault=$work/vault.json
printf '{"id":1,"op":"open","path":"%s"}\n{"id":2,"op":"import_key","key":"0x%s","password":"bench password"}\n' \
  "$vault" "$(printf '46%.0s' {1..32})" | CORVAN_SIGNER_LIGHT_KDF=1 "$signer" >/dev/null
if ! "$wallet" --vault "$vault" address >/dev/null; then
  echo "bench: corvan-wallet address fails on the signer's vault" >&2
  exit 1
fi

hyperfine -N --warmup 20 --runs 300 --export-json "$work/times.json" \
  true "$wallet --version" "$wallet --vault $vault address" "$work/minimal"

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

python3 - "$work/times.json" <<'PY' || failed=1
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
true_ms, version_ms, address_ms, minimal_ms = (r["median"] * 1000 for r in runs)
print(f"medians: true {true_ms:.2f} ms, corvan-wallet --version {version_ms:.2f} ms, "
      f"corvan-wallet address {address_ms:.2f} ms, minimal program {minimal_ms:.2f} ms")
checks = []
for what, ms in (("--version", version_ms), ("address", address_ms)):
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
