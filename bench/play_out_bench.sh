#!/usr/bin/env bash
# Whether the last samples of a run are heard on a busy machine, for each play-out margin: at
# the end of a run the tool waits the device's reported latency and latency_margin
# (src/sound/loss_watch.cpp) before it closes the device, and whatever the server has not played
# by then is lost. For each margin of MARGINS the tool is built with latency_margin set to it (from a
# copy of the sources), and each plays `-f 440 -t 300 -g 0` RUNS times, the margins taking
# turns, into one private PulseAudio server (bench/private_pulse.py) while LOAD busy processes
# per core keep the machine busy. OpenAL Soft hands the server the tool's samples as they
# are (16-bit mono at 44100 Hz, no resampling, dither or limiter), so the recording of the
# sink's monitor must hold every sample of the same command's -o output, in order (silence
# may come between them). Counted for each margin: the runs that lost samples anywhere, with
# how many at most; the runs whose last 64 samples are missing from the recording, the end cut
# off (a loss elsewhere is an underrun of the busy server, not the margin's); and, in the runs
# that lost nothing, the slack: the time from the last sample the server rendered to the
# tool's exit.
# Not a test. Needs (Debian) pulseaudio, pulseaudio-utils, cmake, ninja-build, python3, which
# scripts/install-deps.sh --bench installs.
# Environment: MARGINS (ms, default "0 10 20 30 50"), RUNS (default 30), LOAD (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in pulseaudio:pulseaudio parec:pulseaudio-utils pactl:pulseaudio-utils cmake:cmake \
  ninja:ninja-build python3:python3; do
  command -v "${tool%%:*}" >/dev/null ||
    { echo "play_out_bench.sh needs ${tool#*:} (scripts/install-deps.sh --bench installs it)" >&2; exit 1; }
done
margins=${MARGINS:-0 10 20 30 50}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The sources as they are in the work tree, one build of each margin.
mkdir "$scratch/src"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$scratch/src"
tools=()
for margin in $margins; do
  sed -i "s/latency_margin {-\?[0-9]*}/latency_margin {$margin}/" "$scratch/src/src/sound/loss_watch.cpp"
  grep -q "latency_margin {$margin}" "$scratch/src/src/sound/loss_watch.cpp" ||
    { echo "play_out_bench.sh: no latency_margin in src/sound/loss_watch.cpp" >&2; exit 1; }
  cmake -S "$scratch/src" -B "$scratch/build-$margin" -G Ninja -DTWEEQ_TESTS=OFF >/dev/null
  cmake --build "$scratch/build-$margin" --target tweeq >/dev/null
  tools+=("$margin=$scratch/build-$margin/tweeq")
done
ALSOFT_DRIVERS=null "$scratch/build-${margins##* }/tweeq" -o "$scratch/expected.wav" -f 440 -t 300 -g 0

python3 - "$scratch" "${RUNS:-30}" "${LOAD:-4}" "${tools[@]}" <<'EOF'
import array, os, statistics, subprocess, sys, time
sys.dont_write_bytecode = True  # no __pycache__ in bench/
sys.path.insert(0, "bench")
from private_pulse import OPENAL_EXACT, Recorder, Server, spawn

base, runs, load = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
tools = dict(arg.split("=", 1) for arg in sys.argv[4:])
expected = array.array("h")
expected.frombytes(open(f"{base}/expected.wav", "rb").read()[44:])
lead = next(i for i, v in enumerate(expected) if v != 0)
start_bytes = expected[lead:lead + 64].tobytes()
tail = max(i for i, v in enumerate(expected) if v != 0) + 1
end_bytes = expected[tail - 64:tail].tobytes()

def samples_heard(recording):
    """How many of the expected samples the recording holds in order, from the first on, with
    nothing but silence between them."""
    raw = recording.tobytes()
    at = raw.find(start_bytes)
    while at >= 0 and at % 2:
        at = raw.find(start_bytes, at + 1)
    if at < 0:
        return 0
    k, j = lead, at // 2
    while k < len(expected) and j < len(recording):
        if recording[j] == expected[k]:
            k += 1
        elif recording[j] != 0:
            break
        j += 1
    return k

server = Server(f"{base}/server", OPENAL_EXACT)
recorder = Recorder(server)
busy = [spawn(["sh", "-c", "while :; do :; done"]) for _ in range(load * os.cpu_count())]
results = {margin: [] for margin in tools}  # (samples lost, slack in ms, exit status, end heard)
for _ in range(runs):
    for margin, tool in tools.items():
        mark = len(recorder.samples)
        proc = spawn([tool, "-f", "440", "-t", "300", "-g", "0"], env=server.env, stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        proc.wait()
        ended = time.monotonic()
        while recorder.recorded_until() < ended + 0.3 and time.monotonic() < ended + 5:
            time.sleep(0.01)
        recording = recorder.samples[mark:]
        sound = [i for i, v in enumerate(recording) if v != 0]
        slack = (ended - recorder.time_of(mark + sound[-1] + 1)) * 1000 if sound else float("nan")
        end_heard = recording.tobytes().find(end_bytes) >= 0
        results[margin].append((len(expected) - samples_heard(recording), slack, proc.returncode, end_heard))
for proc in busy:
    proc.kill()
    proc.wait()
recorder.stop()
server.stop()

print(f"== `tweeq -f 440 -t 300 -g 0` ({len(expected)} samples), {runs} runs each, "
      f"{load} busy processes per core ({load * os.cpu_count()})")
for margin, rows in results.items():
    lost = [r[0] for r in rows if r[0] > 0]
    slack = [r[1] for r in rows if r[0] == 0]
    statuses = sorted({r[2] for r in rows})
    cut = sum(1 for r in rows if not r[3])
    print(f"margin {margin:>3} ms: {len(lost):2} of {len(rows)} runs lost samples"
          f"{f' (at most {max(lost)})' if lost else ''}; "
          f"{f'slack median {statistics.median(slack):.1f} ms, min {min(slack):.1f}, max {max(slack):.1f}' if slack else 'no slack'}"
          f"; the last samples missing in {cut}; exit status {', '.join(map(str, statuses))}")
EOF
