#!/bin/sh
# Long fuzzing: builds the fuzz tree and runs every fuzz target for a while.
#
#   scripts/fuzz.sh                 every target, TESSALY_FUZZ_MINUTES each (default 10)
#   scripts/fuzz.sh fuzz_pe ...     only the named targets
#
# Each target starts from its kept corpus (build/fuzz/.../<target>-corpus,
# where new inputs are added and found again by the next run) and its seeds.
# A finding is written to build/fuzz-findings/<target>/ and the target then
# carries on for the rest of its time. Executions and findings are printed per
# target; the exit status is 1 when anything was found.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSALY_BUILD_DIR:-$root/build}"
minutes="${TESSALY_FUZZ_MINUTES:-10}"

"$root/scripts/setup.sh" || exit 1
# Building only the fuzz tree leaves the CTest list of the whole build as it was.
top="$build/CTestTestfile.cmake"
saved=$(cat "$top" 2>/dev/null || true)
TESSALY_TREES=fuzz "$root/scripts/build.sh" || exit 1
[ -n "$saved" ] && printf '%s\n' "$saved" >"$top"

# The targets and their arguments as the fuzz tree registered them with CTest:
# one line per target, "name|executable|corpus and seed folders".
targets=$(find "$build/fuzz/fuzz" -name CTestTestfile.cmake -exec grep -h '^add_test(' {} + |
  sed -e 's/^add_test(\[=\[\([^]]*\)\]=\] "\([^"]*\)"/\1|\2|/' -e 's/)$//' |
  awk -F'|' '{ n = split($3, a, "\" \""); dirs = "";
               for (i = 1; i <= n; i++) { gsub(/"/, "", a[i]); sub(/^ +/, "", a[i]);
                 if (a[i] !~ /^-/ && a[i] != "") dirs = dirs " " a[i] }
               print $1 "|" $2 "|" dirs }' | sort)
[ -n "$targets" ] || { echo "fuzz: no targets found in $build/fuzz" >&2; exit 1; }

wanted=" $* "
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); if (s < 1) s = 1; print s }')
findings_root="$build/fuzz-findings"
logs="$build/fuzz-logs"
mkdir -p "$findings_root" "$logs"
total_findings=0
report=""

echo "fuzz: $seconds seconds per target"
for line in $(printf '%s\n' "$targets" | tr ' ' '#'); do
  name=${line%%|*}
  rest=${line#*|}
  exe=${rest%%|*}
  dirs=$(printf '%s' "${rest#*|}" | tr '#' ' ')
  if [ "$wanted" != "  " ] && ! printf '%s' "$wanted" | grep -q " $name "; then continue; fi
  found="$findings_root/$name"
  mkdir -p "$found"
  before=$(ls "$found" | wc -l)
  log="$logs/$name.log"
  : >"$log"
  executions=0
  deadline=$(( $(date +%s) + seconds ))
  # A run ends early at a finding; the target is started again until its time is spent.
  while :; do
    left=$(( deadline - $(date +%s) ))
    [ "$left" -gt 0 ] || break
    run_before=$(ls "$found" | wc -l)
    # shellcheck disable=SC2086
    "$exe" -max_total_time="$left" -print_final_stats=1 -artifact_prefix="$found/" $dirs >>"$log" 2>&1
    rc=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$')
    executions=$(( executions + ${runs:-0} ))
    # Counted once: a later run appends its own line.
    sed -i 's/stat::number_of_executed_units/stat::counted_executed_units/' "$log"
    [ "$rc" -eq 0 ] && break
    if [ "$(ls "$found" | wc -l)" -eq "$run_before" ]; then
      # The same input again (its file is there already) or a failure outside the inputs.
      echo "fuzz: $name stopped with status $rc and no new input in $found (see $log)" >&2
      break
    fi
  done
  new=$(( $(ls "$found" | wc -l) - before ))
  total_findings=$(( total_findings + new ))
  corpus=$(set -- $dirs; ls "$1" 2>/dev/null | wc -l)
  summary=$(printf '%-20s executions %10s   findings %s   corpus %s' "$name" "$executions" "$new" "$corpus")
  echo "$summary"
  report="$report$summary
"
done

echo
echo "fuzz: summary"
printf '%s' "$report"
if [ "$total_findings" -gt 0 ]; then
  echo "fuzz: $total_findings finding(s) in $findings_root" >&2
  exit 1
fi
exit 0
