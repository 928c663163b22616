#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UBSan) in their
# own build directory and runs each one for FUZZ_SECONDS seconds (default 60),
# one after another on one core. Seeds come from fuzz/corpus/<target>; every
# input kept in fuzz/regressions/<target> is replayed first, so a fixed crash
# that comes back fails the run. Inputs the fuzzer finds accumulate in
# <build>/corpus/<target>, failing inputs land in <build>/crashes/<target>/.
#
#   fuzz/run.sh [target...]     all targets when none are named
#   FUZZ_SECONDS=3600 fuzz/run.sh sql_batch
#   FUZZ_BUILD (default build-fuzz), FUZZ_JOBS (build parallelism, default nproc)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only -gz" \
    -DCMAKE_EXE_LINKER_FLAGS="-gz" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMARLIX_FUZZ=ON -DBUILD_TESTING=OFF
fi
cmake --build "$build" -j "$jobs" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for b in "$build"/fuzz/fuzz_*; do
    name=${b##*/fuzz_}
    [ "$name" = make_seeds ] || targets+=("$name")
  done
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

failed=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/fuzz_$t"
  [ -x "$bin" ] || { echo "no fuzz target $t"; failed+=("$t"); continue; }
  work="$build/corpus/$t"
  crashes="$build/crashes/$t"
  log="$build/logs/$t.log"
  mkdir -p "$work" "$crashes" "$(dirname "$log")"
  dirs=("$work")
  [ -d "fuzz/corpus/$t" ] && dirs+=("fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  opts=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -artifact_prefix="$crashes/")
  case $t in sql_*) opts+=(-dict=fuzz/sql.dict) ;; esac
  if "$bin" "${opts[@]}" "${dirs[@]}" >"$log" 2>&1; then
    echo "fuzz_$t: ok ($(grep -o 'Done [0-9]* runs' "$log" | tail -1 | cut -d' ' -f2) runs in ${seconds}s)"
  else
    echo "fuzz_$t: FAILED, log $log:"
    grep -v '^#[0-9]' "$log" | tail -40
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets failed: ${failed[*]}"
  exit 1
fi
