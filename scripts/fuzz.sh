#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs each for SECONDS, one after the
# other on one core. Corpora grow in build-fuzz/corpus/<target>/ (seeded with the reference
# streams) and stay out of git; every new crash, hang, leak or out-of-memory is minimised and
# kept as a regression input in tests/data/fuzz-regressions/<target>/, which the robustness
# tests replay.
#
#   scripts/fuzz.sh SECONDS [TARGET...]     targets: fuzz_decoder fuzz_segments fuzz_roundtrip fuzz_api
#
# JLS_FUZZ_REV=<git revision> fuzzes that revision's codec (a snapshot in build-fuzz/) rather
# than the working tree's. Exits with 1 when a target found something.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_decoder fuzz_segments fuzz_roundtrip fuzz_api)
build="$root/build-fuzz"

# JLS_FUZZ_REV=<git revision> fuzzes that revision's codec instead of the working tree's.
sources="$root"
if [ -n "${JLS_FUZZ_REV:-}" ]; then
  sources="$build/src-$(git -C "$root" rev-parse --short "$JLS_FUZZ_REV")"
  rm -rf "$build"/src-* && mkdir -p "$sources"
  git -C "$root" archive "$JLS_FUZZ_REV" codec platform lib | tar -x -C "$sources"
fi
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DJLS_SOURCE_ROOT="$sources" >/dev/null
cmake --build "$build" -j 2 >/dev/null

# Leaks are findings too; a hang is whatever a tiny input keeps the decoder busy for this long.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

found=0
for target in "${targets[@]}"; do
  bin="$build/$target"
  [ -x "$bin" ] || { echo "no such target: $target" >&2; exit 2; }
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  logs="$build/logs/$target"
  kept="$root/tests/data/fuzz-regressions/$target"
  mkdir -p "$corpus" "$artifacts" "$logs"
  cp -n "$root"/tests/data/vectors/{jls,foreign/jls,field/jls}/*.jls "$corpus"/
  [ "$target" = fuzz_roundtrip ] || "$build/make_seeds" "$corpus"

  options=(-dict="$root/fuzz/jls.dict" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  # Every image of the round trip fits in a few kilobytes of sample bytes.
  [ "$target" = fuzz_roundtrip ] && options+=(-max_len=4096)
  [ "$target" = fuzz_api ] && options+=(-max_len=8192)

  echo "== $target: $seconds s"
  before=$(ls "$artifacts" | sort)
  # With jobs the run's output goes to fuzz-0.log in the working folder.
  (cd "$logs" && rm -f fuzz-0.log &&
     "$bin" "${options[@]}" -max_total_time="$seconds" -jobs=1 -workers=1 "$corpus" >/dev/null 2>&1) || true
  log="$logs/fuzz-0.log"
  cp "$log" "$logs/run-$(date +%Y%m%d-%H%M%S).log"
  grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|RELOAD)' "$log" | tail -1 || true
  grep -E '^stat::' "$log" || true
  echo "corpus folder: $(ls "$corpus" | wc -l) files, $(du -sh "$corpus" | cut -f1) (corp: above is what the run kept)"

  # New findings: minimised, then kept under their content's hash.
  for artifact in $(comm -13 <(echo "$before") <(ls "$artifacts" | sort)); do
    case "$artifact" in crash-*|timeout-*|leak-*|oom-*) ;; *) continue ;; esac
    found=1
    kind=${artifact%%-*}
    small="$artifacts/minimised-$artifact"
    "$bin" "${options[@]}" -minimize_crash=1 -max_total_time=120 -exact_artifact_path="$small" \
      "$artifacts/$artifact" >"$logs/minimise-$artifact.log" 2>&1 || true
    [ -s "$small" ] || small="$artifacts/$artifact"
    mkdir -p "$kept"
    name="$kind-$(sha1sum "$small" | cut -c1-16)"
    cp "$small" "$kept/$name"
    echo "FOUND $kind: tests/data/fuzz-regressions/$target/$name"
    "$bin" "${options[@]}" "$kept/$name" 2>&1 | grep -E 'ERROR|finding|SUMMARY|#[0-9]+ 0x' | head -20 || true
  done
done
exit $found
