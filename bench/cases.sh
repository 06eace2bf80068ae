#!/usr/bin/env bash
# The project's speed table from `jls bench`: six single-core cases, each pinned to processor 0
# with one thread, and with --parallel the threaded cases judged by each thread's processor time
# (which holds where the processors are shared and the wall clock shows no gain). The threaded
# cases run pinned to processor 0 too: threads sharing a core's caches or a busy machine's
# processors with each other would otherwise count that sharing as their own time.
#
# Usage: bench/cases.sh [--rounds K] [--repeat R] [--parallel] CORPUS_DIR [JLS...]
#   CORPUS_DIR  holds big/mosaic-grey.pgm, big/mosaic-rgb.ppm, big/mosaic-grey16.pgm and
#               grey16/retina12.pgm (the team's corpus script builds them)
#   JLS...      jls programs to compare (default: build/tools/jls); with more than one, each
#               case runs every program in turn, the order reversed every other round, so that
#               the machine's drift slows them alike
#   --rounds K  rounds over every case and program; the best of them counts (default 3)
#   --repeat R  the repetitions `jls bench` makes of each run (default 5)
#   --parallel  also the striped and plane-by-plane RGB cases at 2, 4 and 8 threads
# A jls linked to a shared libjls loads the library its RUNPATH names unless LD_LIBRARY_PATH
# says otherwise: to compare two builds, copy each program with its libjls.so.1 into a folder
# of its own and name a wrapper script that sets LD_LIBRARY_PATH, or build them static.
set -euo pipefail

rounds=3
repeat=5
parallel=0
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --parallel) parallel=1; shift ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "cases.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { sed -n '8,8p' "$0" | sed 's/^# //' >&2; exit 2; }
corpus=$1; shift
here=$(cd "$(dirname "$0")/.." && pwd)
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$here/build/tools/jls")
for jls in "${programs[@]}"; do
  [ -x "$jls" ] || { echo "cases.sh: $jls is not a program" >&2; exit 2; }
done

# name, file under the corpus, options of `jls bench`.
single=(
  "grey8|big/mosaic-grey.pgm|"
  "rgb8-sample|big/mosaic-rgb.ppm|--ilv 2"
  "rgb8-line|big/mosaic-rgb.ppm|--ilv 1"
  "grey16-noisy|big/mosaic-grey16.pgm|"
  "rgb8-sample-near3|big/mosaic-rgb.ppm|--ilv 2 --near 3"
  "retina12|grey16/retina12.pgm|"
)
threaded=(
  "rgb8-line-striped|big/mosaic-rgb.ppm|--ilv 1"
  "rgb8-sample-striped|big/mosaic-rgb.ppm|--ilv 2"
  "rgb8-plane|big/mosaic-rgb.ppm|--ilv 0"
)
counts=(2 4 8)

# The programs in this round's order: reversed every other round.
order() {
  local round=$1 i
  if [ $((round % 2)) -eq 0 ]; then
    for ((i = 0; i < ${#programs[@]}; ++i)); do echo "$i"; done
  else
    for ((i = ${#programs[@]} - 1; i >= 0; --i)); do echo "$i"; done
  fi
}

# Best figures so far, by "case program" (and thread count): the largest speeds and bounds,
# the smallest extra processor time.
declare -A enc dec encBound decBound encExtra decExtra size

# The value of key=... in a line of `jls bench`, without its unit.
field() { sed -n "s/.*[ ]$1=x\{0,1\}\([-+0-9.]*\).*/\1/p" <<<"$2" | head -n 1; }
larger() { awk -v a="${1:-}" -v b="$2" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }'; }
smaller() { awk -v a="${1:-}" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

run_single() {
  local key=$1 jls=$2 file=$3 options=$4 out
  # shellcheck disable=SC2086
  out=$(taskset -c 0 "$jls" bench --threads 1 --repeat "$repeat" $options "$file")
  enc[$key]=$(larger "${enc[$key]:-}" "$(field enc "$out")")
  dec[$key]=$(larger "${dec[$key]:-}" "$(field dec "$out")")
}

run_threaded() {
  local key=$1 jls=$2 file=$3 options=$4 threads=$5 out encLine decLine
  # shellcheck disable=SC2086
  out=$(taskset -c 0 "$jls" bench --threads "$threads" --repeat "$repeat" $options "$file")
  encLine=$(grep '^  enc cpu' <<<"$out")
  decLine=$(grep '^  dec cpu' <<<"$out")
  encBound[$key]=$(larger "${encBound[$key]:-}" "$(field bound "$encLine")")
  decBound[$key]=$(larger "${decBound[$key]:-}" "$(field bound "$decLine")")
  encExtra[$key]=$(smaller "${encExtra[$key]:-}" "$(field extra "$encLine")")
  decExtra[$key]=$(smaller "${decExtra[$key]:-}" "$(field extra "$decLine")")
  size[$key]=$(sed -n 's/.* jls \([-+0-9.]*\)%.*/\1/p' <<<"$out" | head -n 1)
}

for ((round = 0; round < rounds; ++round)); do
  for entry in "${single[@]}"; do
    IFS='|' read -r name file options <<<"$entry"
    [ -f "$corpus/$file" ] || continue
    for p in $(order "$round"); do
      run_single "$name $p" "${programs[$p]}" "$corpus/$file" "$options"
    done
  done
  if [ "$parallel" = 1 ]; then
    for entry in "${threaded[@]}"; do
      IFS='|' read -r name file options <<<"$entry"
      [ -f "$corpus/$file" ] || continue
      for threads in "${counts[@]}"; do
        for p in $(order "$round"); do
          run_threaded "$name $p $threads" "${programs[$p]}" "$corpus/$file" "$options" "$threads"
        done
      done
    done
  fi
done

for ((p = 0; p < ${#programs[@]}; ++p)); do
  echo "program $p: ${programs[$p]}"
done
echo "one thread on processor 0, MB/s, best of $rounds rounds of $repeat:"
for entry in "${single[@]}"; do
  IFS='|' read -r name file _ <<<"$entry"
  [ -f "$corpus/$file" ] || { printf '%-20s missing %s\n' "$name" "$file"; continue; }
  line=$(printf '%-20s' "$name")
  for ((p = 0; p < ${#programs[@]}; ++p)); do
    line+=$(printf ' [%d] enc %7.1f dec %7.1f' "$p" "${enc[$name $p]}" "${dec[$name $p]}")
    if [ "$p" -gt 0 ]; then
      line+=$(awk -v e0="${enc[$name 0]}" -v d0="${dec[$name 0]}" -v e="${enc[$name $p]}" -v d="${dec[$name $p]}" \
        'BEGIN { printf " (enc %+.1f%% dec %+.1f%%)", 100 * (e / e0 - 1), 100 * (d / d0 - 1) }')
    fi
  done
  echo "$line"
done
if [ "$parallel" = 1 ]; then
  echo "threads by processor time: bound (one thread's time over the busiest thread's), extra (time the"
  echo "threads add to one's), jls (size the stripes add); best of $rounds rounds of $repeat:"
  for entry in "${threaded[@]}"; do
    IFS='|' read -r name file _ <<<"$entry"
    [ -f "$corpus/$file" ] || continue
    for threads in "${counts[@]}"; do
      for ((p = 0; p < ${#programs[@]}; ++p)); do
        key="$name $p $threads"
        printf '%-20s [%d] threads %d  enc bound x%-5s extra %+5.1f%%  dec bound x%-5s extra %+5.1f%%  jls %+.2f%%\n' \
          "$name" "$p" "$threads" "${encBound[$key]}" "${encExtra[$key]}" "${decBound[$key]}" "${decExtra[$key]}" \
          "${size[$key]}"
      done
    done
  done
fi
