# Sourced by the benches: build_anchor_programs WALLET DIR builds into DIR the anchors that stand for a
# program's start: `minimal` (an empty main, the same runtime flags, and every shared library WALLET names;
# the C library comes by itself, nothing else such as the libm g++ adds), `static` (an empty main linked
# statically) and `module_load` (the minimal program that also loads the network module and opens a
# transport: tools/bench_module_load.cpp). Run from the repository's root.
build_anchor_programs() {
  local wallet=$1 dir=$2 lib libs=()
  for lib in $(readelf -d "$wallet" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case $lib in
      libc.so.*) ;;
      *) libs+=("-l:$lib") ;;
    esac
  done
  echo 'int main() { return 0; }' >"$dir/minimal.cpp"
  g++ -O2 -std=c++23 "$dir/minimal.cpp" -o "$dir/minimal" -static-libstdc++ -static-libgcc \
    -Wl,--no-as-needed "${libs[@]}" -Wl,--as-needed
  g++ -O2 "$dir/minimal.cpp" -o "$dir/static" -static
  g++ -O2 -std=c++23 -I. tools/bench_module_load.cpp -o "$dir/module_load" -static-libstdc++ -static-libgcc \
    -Wl,--no-as-needed "${libs[@]}" -Wl,--as-needed
}
