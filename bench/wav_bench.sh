#!/usr/bin/env bash
# Builds the benchmarks and measures the .wav writer in one run:
#  - ten minutes of a 440 Hz tone and ten minutes of Morse code ("PARIS " 200 times at
#    20 words per minute) written with "-o", timed with hyperfine against the minimal
#    writer (the same sine, one std::sin per sample, no fades) and, for the tone, sox; the
#    tone both into a new file each run and over the file of the run before (the file system
#    may treat the two apart: ext4 writes out a file that was emptied when it is closed);
#  - ten million segments without samples ("-t 0 -g 0 -r 10000000"): the cost of a segment;
#  - the same two files written in process (Google Benchmark), without process start-up;
#  - peak resident memory of "-o" for 1 and 10 minutes of tone;
#  - the SHA-256 of both ten-minute files, which must not change.
# Needs what scripts/install-deps.sh --bench installs (hyperfine, GNU time, Google Benchmark, sox).
# Environment: BUILD_DIR (default build-bench), RUNS (hyperfine runs, default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
runs=${RUNS:-10}
for tool in hyperfine python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "wav_bench.sh needs $tool (scripts/install-deps.sh --bench installs it)" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DTWEEQ_BENCHMARKS=ON -DTWEEQ_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
tweeq=$PWD/$build/tweeq
minimal=$PWD/$build/bench/wav_baseline
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export ALSOFT_DRIVERS=null  # the device is opened, though nothing reaches it
paris=$(printf 'PARIS %.0s' $(seq 200))

sox_run=()
if command -v sox >/dev/null; then
  sox_run=(-n sox "sox -n -r 44100 -b 16 -c 1 $out/sox.wav synth 600 sine 440")
else
  echo "(sox is not installed: no comparison with it)"
fi
echo "== Ten minutes of 440 Hz, into a new file (in $(stat -f -c %T "$out"))"
hyperfine -N --style basic --warmup 1 --runs "$runs" --export-json "$out/tone-new.json" \
  --prepare "rm -f $out/tone.wav $out/minimal-tone.wav $out/sox.wav" \
  -n tweeq "$tweeq -o $out/tone.wav -t 600000 -g 0" \
  -n minimal "$minimal tone $out/minimal-tone.wav 600" \
  "${sox_run[@]}"
echo "== Ten minutes of 440 Hz, over the file of the run before"
hyperfine -N --style basic --warmup 1 --runs "$runs" --export-json "$out/tone.json" \
  -n tweeq "$tweeq -o $out/tone.wav -t 600000 -g 0" \
  -n minimal "$minimal tone $out/minimal-tone.wav 600" \
  "${sox_run[@]}"

echo "== Ten minutes of Morse code"
hyperfine -N --style basic --warmup 1 --runs "$runs" --export-json "$out/morse.json" \
  -n tweeq "$tweeq -o $out/morse.wav -w 20 -c '$paris'" \
  -n minimal "$minimal morse $out/minimal-morse.wav 200"

echo "== Ten million tones and gaps without samples"
# What the writer costs per segment, with no samples to compute: it counts the length it wrote
# rather than asking the file for its position at every segment.
hyperfine -N --style basic --warmup 1 --runs "$runs" \
  -n tweeq "$tweeq -o $out/empty.wav -t 0 -g 0 -r 10000000"

echo "== In process"
# Interleaved, so that a change in the machine's speed meets all four alike.
"$build/bench/wav_bench" --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/inprocess.json" --benchmark_out_format=json

echo "== Peak resident memory of -o"
for minutes in 1 10; do
  kib=$(/usr/bin/time -f %M "$tweeq" -o "$out/rss.wav" -t $((minutes * 60000)) -g 0 2>&1 >/dev/null | tail -1)
  echo "$minutes min: $kib KiB"
done

echo "== Results"
python3 - "$out" <<'EOF'
import json, os, sys
out = sys.argv[1]
ok = True

def means(name):
    return {r["command"]: r["mean"] for r in json.load(open(os.path.join(out, name)))["results"]}

def check(label, value, good):
    global ok
    ok = ok and good
    print(f"{label}: {value:.2f}x {'ok' if good else 'MISSED'}")

new, tone, morse = means("tone-new.json"), means("tone.json"), means("morse.json")
for label, run in (("tone, new file", new), ("tone, overwritten", tone)):
    print(f"{label}: tweeq {run['tweeq']:.3f} s, minimal {run['minimal']:.3f} s" +
          (f", sox {run['sox']:.3f} s" if "sox" in run else ""))
print(f"morse: tweeq {morse['tweeq']:.3f} s, minimal {morse['minimal']:.3f} s")
check("tone, new file, tweeq / minimal (target <= 1.2)", new["tweeq"] / new["minimal"],
      new["tweeq"] / new["minimal"] <= 1.2)
check("tone, overwritten, tweeq / minimal (target <= 1.2)", tone["tweeq"] / tone["minimal"],
      tone["tweeq"] / tone["minimal"] <= 1.2)
check("morse, tweeq / minimal (target <= 1.2)", morse["tweeq"] / morse["minimal"],
      morse["tweeq"] / morse["minimal"] <= 1.2)
if "sox" in tone:
    check("tone, sox / tweeq (target >= 3)", tone["sox"] / tone["tweeq"], tone["sox"] / tone["tweeq"] >= 3)

medians = {b["run_name"]: b["real_time"] for b in json.load(open(os.path.join(out, "inprocess.json")))["benchmarks"]
           if b.get("aggregate_name") == "median"}
for kind in ("Tone", "Morse"):
    tool, least = medians[f"BM_Tool{kind}"], medians[f"BM_Minimal{kind}"]
    print(f"in process, {kind.lower()}: tool {tool:.1f} ms, minimal {least:.1f} ms (medians)")
    check(f"in process, {kind.lower()}, tool / minimal (target <= 1.2)", tool / least, tool / least <= 1.2)

# Both programs write the same number of samples; the tool's own samples never change.
known = {"tone.wav": "a1d15e9055612ea3536d66c6571b71f72b2b22359b8feba409f8eae0cd90790a",
         "morse.wav": "016795b0a75194477a65c30df79e0f72ec8acc7d8b5d30153ad8bc08d8aabc42"}
import hashlib
for name, minimal in (("tone.wav", "minimal-tone.wav"), ("morse.wav", "minimal-morse.wav")):
    path = os.path.join(out, name)
    same_size = os.path.getsize(path) == os.path.getsize(os.path.join(out, minimal))
    digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
    unchanged = digest == known[name]
    ok = ok and same_size and unchanged
    print(f"{name}: {'same length as the minimal writer' if same_size else 'LENGTH DIFFERS'}, "
          f"{'samples unchanged' if unchanged else 'SAMPLES CHANGED: ' + digest}")
sys.exit(0 if ok else 1)
EOF
