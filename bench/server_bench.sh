#!/usr/bin/env bash
# Measures the tool through a private PulseAudio server (bench/private_pulse.py: a null sink at
# 44100 Hz mono, started as an ordinary process in a temporary folder, as the server tests do):
#  - latency: the tool, a bare OpenAL program (bench/bare_openal.cpp: device, context, one
#    buffer, play, wait until stopped, close), paplay and sox's `play` each play a 5 s tone of
#    its own frequency, all started at one instant into one server, whose sink's monitor is
#    recorded once (parec, 10 ms blocks, each stamped with the monotonic clock on arrival).
#    Each tone's onset and end are where it reaches half of its steady amplitude in 10 ms
#    windows (bench/onsets.py): what is heard, not the first non-zero sample. The sink mixes
#    in blocks of 10 ms, so a stream's first sample falls on a block's start: the players'
#    onsets differ by whole blocks, and by the tool's fade. The comparison within each
#    recording carries no error of the recording's clock; the figures from the start carry
#    it (up to a block early).
#  - the end: from the last sample the server rendered to the player's exit, on the same
#    clock, and how much of each tone's end was never heard.
#  - CPU: user + system time of each player as a share of one core, while playing (from
#    /proc/PID/stat, 1 s to 4 s after the start, in ticks of 10 ms: about 0.3 % either way)
#    and over the whole run (from wait4, start-up and the end included). The same runs.
#  - where OpenAL Soft's time goes: the tool alone, with OpenAL Soft's output as 16-bit
#    integers, whose dither shows when its stream starts (by default OpenAL Soft hands the
#    server 32-bit floats, undithered: the first non-zero sample is the tone's).
#  - loss: the server killed (SIGKILL, SIGTERM) 1.5 s into a 5 s tone; the time from the kill
#    to the tool's exit, and what it printed.
# OpenAL Soft runs with its own defaults but for that one part: what users get. The tool also
# plays by its alsa backend through ALSA's pulse plugin, where that is installed.
# Not a test: nothing here fails on a figure. Run scripts/build.sh first. Needs (Debian)
# pulseaudio, pulseaudio-utils, sox and libsox-fmt-pulse, g++ and libopenal-dev, python3, which
# scripts/install-deps.sh --bench installs.
# Environment: BUILD_DIR (default build), RUNS (runs of each kind, default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
tweeq=$PWD/${BUILD_DIR:-build}/tweeq
[ -x "$tweeq" ] || { echo "server_bench.sh needs the tool: run scripts/build.sh first" >&2; exit 1; }
missing=()
for tool in python3:python3 g++:g++ pulseaudio:pulseaudio parec:pulseaudio-utils \
  pactl:pulseaudio-utils paplay:pulseaudio-utils play:sox sox:sox; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if command -v play >/dev/null && ! play --help 2>/dev/null | grep -q '^AUDIO DEVICE DRIVERS:.*pulseaudio'; then
  missing+=(libsox-fmt-pulse)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "server_bench.sh needs these Debian packages: $(printf '%s\n' "${missing[@]}" | sort -u | xargs)" \
    "(scripts/install-deps.sh --bench installs them)" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
g++ -std=c++20 -O2 bench/bare_openal.cpp -o "$scratch/bare_openal" -lopenal ||
  { echo "server_bench.sh needs OpenAL Soft's headers for bench/bare_openal.cpp (libopenal-dev)" >&2; exit 1; }
sox -n -r 44100 -b 16 -c 1 "$scratch/paplay.wav" synth 5 sine 1800
ALSOFT_DRIVERS=null "$tweeq" -o "$scratch/tweeq.wav" -f 300 -t 5000 -g 0
alsa=no
for dir in /usr/lib/*/alsa-lib /usr/lib/alsa-lib /usr/lib64/alsa-lib; do
  [ -e "$dir/libasound_module_pcm_pulse.so" ] && alsa=yes
done
[ $alsa = yes ] || echo "(ALSA's pulse plugin is not installed, libasound2-plugins: no alsa backend)"

python3 - "$tweeq" "$scratch" "${RUNS:-5}" $alsa <<'EOF'
import array, os, signal, statistics, subprocess, sys, threading, time
sys.dont_write_bytecode = True  # no __pycache__ in bench/
sys.path.insert(0, "bench")
from private_pulse import OPENAL_DEFAULTS, RATE, Recorder, Server, spawn
from onsets import tone_span

tweeq, base, runs, alsa = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "yes"

# Each player's frequency is a multiple of 100 Hz, at least 600 Hz from every other.
players = [  # name, frequency, command, environment
    ("tweeq", 300, [tweeq, "-f", "300", "-t", "5000", "-g", "0"], {}),
    ("bare OpenAL", 900, [f"{base}/bare_openal", "900", "5"], {}),
    ("paplay", 1800, ["paplay", f"{base}/paplay.wav"], {}),
    ("sox play", 3000, ["play", "-q", "-r", "44100", "-c", "1", "-b", "16", "-n", "synth", "5", "sine", "3000"],
     {"AUDIODRIVER": "pulseaudio"}),
]
if alsa:
    players.append(("tweeq, alsa backend", 2400, [tweeq, "-f", "2400", "-t", "5000", "-g", "0"],
                    {"ALSOFT_DRIVERS": "alsa"}))

# The tool's tones fade in and out over 20 ms; in its own .wav file the half-amplitude points
# lie this far inside the first and the last sample. The other players' tones start and stop
# at full amplitude.
own = array.array("h")
own.frombytes(open(f"{base}/tweeq.wav", "rb").read()[44:])
own_span = tone_span(own, 300)
fade_in, fade_out = own_span[0] / RATE, (len(own) - own_span[1]) / RATE
fades = {name: ((fade_in, fade_out) if name.startswith("tweeq") else (0, 0)) for name, *_ in players}

def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def tone_run(k):
    """For each player: its onset from the start, its exit from its last sample rendered, the
    length of its tone heard less its whole length (ms); its CPU share while playing and over
    the whole run (%)."""
    server = Server(f"{base}/run{k}")
    # Five full-scale tones mixed at an eighth of their level: never clipped.
    server.pactl("set-sink-volume", "cap", "50%")
    recorder = Recorder(server)
    go, release = os.pipe()
    procs = [spawn(["sh", "-c", 'read go; exec "$@" </dev/null', "sh", *command], env={**server.env, **env},
                   stdin=go, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
             for _, _, command, env in players]
    os.close(go)
    time.sleep(0.3)  # each shell waits on the pipe, its standard input
    exits = [None] * len(procs)
    def wait_for(i):
        _, status, usage = os.wait4(procs[i].pid, 0)
        exits[i] = time.monotonic(), status, usage
        procs[i].returncode = os.waitstatus_to_exitcode(status)
    waiters = [threading.Thread(target=wait_for, args=(i,)) for i in range(len(procs))]
    start = time.monotonic()
    os.close(release)  # every player goes at once
    for w in waiters:
        w.start()
    time.sleep(max(0, start + 1 - time.monotonic()))
    cpu_from, from_time = [cpu_seconds(p.pid) for p in procs], time.monotonic()
    time.sleep(max(0, start + 4 - time.monotonic()))
    cpu_to, to_time = [cpu_seconds(p.pid) for p in procs], time.monotonic()
    for w in waiters:
        w.join()
    last_exit = max(e[0] for e in exits)
    while recorder.recorded_until() < last_exit + 0.1 and time.monotonic() < last_exit + 2:
        time.sleep(0.01)
    recorder.stop()
    server.stop()
    results = {}
    for i, (name, frequency, _, _) in enumerate(players):
        ended, status, usage = exits[i]
        span = tone_span(recorder.samples, frequency)
        if status != 0 or span is None:
            sys.exit(f"{name} failed (status {status}, tone {'heard' if span else 'not heard'})")
        onset, end = (recorder.time_of(x) for x in span)
        first, last = onset - fades[name][0], end + fades[name][1]
        results[name] = ((onset - start) * 1000, (ended - last) * 1000,
                         (last - first - 5) * 1000, 100 * (cpu_to[i] - cpu_from[i]) / (to_time - from_time),
                         100 * (usage.ru_utime + usage.ru_stime) / (ended - start))
    return results

def stream_run(k):
    """The tool alone, its OpenAL Soft output as 16-bit integers: from the start to its stream's
    first sample (dither, where it is silence) and from there to the tone's first sample (ms)."""
    server = Server(f"{base}/stream{k}", "[general]\nsample-type = int16\n" + OPENAL_DEFAULTS)
    recorder = Recorder(server)
    start = time.monotonic()
    proc = spawn([tweeq, "-f", "300", "-t", "300", "-g", "0"], env=server.env, stdin=subprocess.DEVNULL,
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc.wait()
    ended = time.monotonic()
    while recorder.recorded_until() < ended + 0.1 and time.monotonic() < ended + 2:
        time.sleep(0.01)
    recorder.stop()
    server.stop()
    first = next(i for i, v in enumerate(recorder.samples) if v != 0)
    tone = recorder.time_of(tone_span(recorder.samples, 300)[0]) - fade_in
    return (recorder.time_of(first) - start) * 1000, (tone - recorder.time_of(first)) * 1000

def loss_run(k, sig, env):
    """Time (ms) from the server's kill 1.5 s into a 5 s tone to the tool's exit, and its output."""
    server = Server(f"{base}/loss{k}")
    proc = spawn([tweeq, "-f", "440", "-t", "5000"], env={**server.env, **env},
                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    killed = time.monotonic()
    server.stop(sig)
    out = proc.stdout.read()
    proc.wait()
    return (time.monotonic() - killed) * 1000, out.decode().strip(), proc.returncode

def spread(values, unit):
    return f"{statistics.median(values):7.1f} {unit} (min {min(values):.1f}, max {max(values):.1f})"

runs_of = [tone_run(k) for k in range(runs)]
def column(name, c):
    return [r[name][c] for r in runs_of]

print(f"== Five-second tones started at one instant into one private PulseAudio server, {runs} runs: "
      "median (min, max)")
print("-- from the start to the tone's onset (half its amplitude)")
for name, *_ in players:
    print(f"   {name:22} {spread(column(name, 0), 'ms')}")
print(f"   (of the tool's figure, {fade_in * 1000:.1f} ms is its fade: the onset lies that far into it)")
print("-- the tool's onset less each other player's, within each run")
for name, *_ in players[1:]:
    print(f"   {name:22} {spread([a - b for a, b in zip(column('tweeq', 0), column(name, 0))], 'ms')}")
print("-- from the last sample the server rendered to the process's exit")
for name, *_ in players:
    print(f"   {name:22} {spread(column(name, 1), 'ms')}")
print("-- the length of the tone heard less its whole length (5 s): negative where its end was cut")
for name, *_ in players:
    print(f"   {name:22} {spread(column(name, 2), 'ms')}")
for c, title in ((3, "CPU while playing (1 s to 4 s), % of a core"), (4, "CPU over the whole run, %")):
    print(f"-- {title}")
    for name, *_ in players:
        print(f"   {name:22} {spread(column(name, c), '%')}")

streams = [stream_run(k) for k in range(runs)]
print(f"== Where OpenAL Soft's time goes: the tool alone, OpenAL Soft's output as 16-bit integers, {runs} runs")
print(f"   from the start to the stream's first sample   {spread([r[0] for r in streams], 'ms')}")
print(f"   from that to the tone's first sample          {spread([r[1] for r in streams], 'ms')}")

print(f"== The server killed 1.5 s into a 5 s tone, {runs} runs each: from the kill to the tool's exit")
for sig in (signal.SIGKILL, signal.SIGTERM):
    for backend in ("pulse", "alsa") if alsa else ("pulse",):
        losses = [loss_run(f"{sig.name}-{backend}-{k}", sig, {"ALSOFT_DRIVERS": backend}) for k in range(runs)]
        outs = sorted({f"{out!r}, exit {code}" for _, out, code in losses})
        print(f"{sig.name}, {backend} backend: {spread([r[0] for r in losses], 'ms')}; {'; '.join(outs)}")
EOF
