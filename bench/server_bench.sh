#!/usr/bin/env bash
# Measures the tool through a private PulseAudio server (a null sink at 44100 Hz mono, started
# as an ordinary process in a temporary folder, as the server tests do), beside sox's `play`,
# each run with a server of its own:
#  - latency: from process start (taken just before the process is started) to the first
#    sample the server renders. The sink's monitor is recorded with parec at 10 ms latency, and
#    every block that arrives is stamped with the monotonic clock. The server hands a block to
#    parec as soon as it has rendered it, so the first non-silent sample was rendered at its
#    block's arrival less the samples that follow it in the block (at 44100 per second). The
#    null sink renders ahead of its clock, so a block may hold samples rendered at once, and
#    the estimate can be early by up to a block (once sox's first sample came out 0.5 ms
#    before sox was started); the arrival of the block itself is printed too, a bound from
#    above. Every player meets the same error: compare them rather than trust the figure alone.
#  - CPU: user + system time of the process for a 5 s tone of 440 Hz, as a share of one core:
#    while playing (from /proc/PID/stat, 1 s to 4 s after the start, in ticks of 10 ms: about
#    0.3 % either way) and over the whole run (from wait4, start-up and the end included).
#    The same runs give the latency.
#  - loss: the server killed (SIGKILL, SIGTERM) 1.5 s into a 5 s tone; the time from the kill
#    to the tool's exit, and what it printed.
# The tool runs with OpenAL Soft's own buffer sizes and the tool's format (16-bit mono at
# 44100 Hz), by its pulse backend and by its alsa backend through ALSA's pulse plugin; sox
# plays the same tone with its pulseaudio driver at the same format. The players take turns,
# so that a change in the machine's load meets all alike.
# Not a test: nothing here fails on a figure. Environment: BUILD_DIR (default build-bench),
# RUNS (runs of each kind, default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
for tool in python3 pulseaudio parec play; do
  command -v "$tool" >/dev/null || { echo "server_bench.sh needs $tool (scripts/install-deps.sh --test)" >&2; exit 1; }
done
if ! play --help 2>/dev/null | grep -q '^AUDIO DEVICE DRIVERS:.*pulseaudio'; then
  echo "server_bench.sh needs sox's pulseaudio driver (Debian: libsox-fmt-pulse)" >&2
  exit 1
fi

cmake -S . -B "$build" -G Ninja -DTWEEQ_TESTS=OFF >/dev/null
cmake --build "$build" --target tweeq >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

python3 - "$PWD/$build/tweeq" "$scratch" "${RUNS:-5}" <<'EOF'
import array, os, signal, socket, statistics, subprocess, sys, threading, time

tweeq, base, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
rate = 44100

def private_env(d):
    env = dict(os.environ)
    env.update({
        "HOME": f"{d}/home", "XDG_RUNTIME_DIR": f"{d}/run", "PULSE_RUNTIME_PATH": f"{d}/run/pulse",
        "PULSE_STATE_PATH": f"{d}/state", "PULSE_SERVER": f"unix:{d}/native",
        "PULSE_CLIENTCONFIG": f"{d}/client.conf", "DBUS_SESSION_BUS_ADDRESS": f"unix:path={d}/no-bus",
        "ALSOFT_CONF": f"{d}/alsoft.conf", "ALSA_CONFIG_PATH": f"{d}/asound.conf",
    })
    return env

class Server:
    count = 0
    def __init__(self):
        Server.count += 1
        self.dir = d = f"{base}/server{Server.count}"
        for sub in ("home", "run", "state"):
            os.makedirs(f"{d}/{sub}", mode=0o700)
        open(f"{d}/client.conf", "w").write("autospawn = no\nenable-shm = no\n")
        open(f"{d}/alsoft.conf", "w").write(
            "[general]\nchannels = mono\nsample-type = int16\nfrequency = 44100\n"
            "[pulse]\nspawn-server = false\nallow-moves = false\n")
        open(f"{d}/asound.conf", "w").write(
            f'pcm.!default {{ type pulse server "unix:{d}/native" }}\n'
            f'ctl.!default {{ type pulse server "unix:{d}/native" }}\n')
        self.env = private_env(d)
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
             "--realtime=no", "--high-priority=no", "--enable-memfd=no", "--disable-shm=yes",
             "-L", "module-null-sink sink_name=cap rate=44100 channels=1 format=s16le norewinds=1",
             "-L", f"module-native-protocol-unix auth-anonymous=1 socket={d}/native"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not self.takes_connections():
            if self.proc.poll() is not None:
                sys.exit("pulseaudio did not start")
            time.sleep(0.005)

    def takes_connections(self):
        with socket.socket(socket.AF_UNIX) as s:
            try:
                s.connect(f"{self.dir}/native")
                return True
            except OSError:
                return False

    def stop(self, sig=signal.SIGKILL):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        self.proc.wait()

class Recorder:
    """parec on the sink's monitor; every block stamped with its arrival."""
    def __init__(self, server):
        self.samples = array.array("h")
        self.blocks = []  # (arrival, number of samples recorded after the block)
        self.proc = subprocess.Popen(
            ["parec", "--latency-msec=10", "--raw", "--format=s16le", "--rate=44100", "--channels=1",
             "-d", "cap.monitor"], env=server.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.rest = b""
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()
        while not self.blocks:
            time.sleep(0.002)

    def read(self):
        fd = self.proc.stdout.fileno()
        while True:
            data = os.read(fd, 65536)
            now = time.monotonic()
            if not data:
                return
            data = self.rest + data
            whole = len(data) // 2 * 2
            self.rest = data[whole:]
            self.samples.frombytes(data[:whole])
            self.blocks.append((now, len(self.samples)))

    def first_sound_time(self):
        # Each run has its own server and recorder: before the player, all is silence.
        k = next((i for i, v in enumerate(self.samples) if v != 0), None)
        if k is None:
            return None
        arrival, end = next((t, n) for t, n in self.blocks if n > k)
        return arrival - (end - 1 - k) / rate, arrival

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.thread.join()

def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def tone_run(command, env):
    """For one 5 s tone: from the start to the first sample rendered and to its arrival at the
    recorder (ms), the CPU share while playing (from 1 s to 4 s) and over the whole run (%)."""
    server = Server()
    recorder = Recorder(server)
    env = {**server.env, **env}
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    time.sleep(max(0, start + 1 - time.monotonic()))
    cpu_from, from_time = cpu_seconds(proc.pid), time.monotonic()
    time.sleep(max(0, start + 4 - time.monotonic()))
    playing = 100 * (cpu_seconds(proc.pid) - cpu_from) / (time.monotonic() - from_time)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    time.sleep(0.1)  # the recorder's last blocks
    heard = recorder.first_sound_time()
    recorder.stop()
    server.stop()
    if os.waitstatus_to_exitcode(status) != 0 or heard is None:
        sys.exit(f"{command[0]} failed (status {status}, sound {'heard' if heard else 'not heard'})")
    rendered, arrived = heard
    return ((rendered - start) * 1000, (arrived - start) * 1000, playing,
            100 * (usage.ru_utime + usage.ru_stime) / wall)

def loss_run(sig, env):
    """Time (ms) from the server's kill 1.5 s into a 5 s tone to the tool's exit, and its output."""
    server = Server()
    proc = subprocess.Popen([tweeq, "-f", "440", "-t", "5000"], env={**server.env, **env},
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    killed = time.monotonic()
    server.stop(sig)
    out = proc.stdout.read()
    proc.wait()
    return (time.monotonic() - killed) * 1000, out.decode().strip(), proc.returncode

def spread(values, unit):
    return (f"{statistics.median(values):7.1f} {unit} (min {min(values):.1f}, max {max(values):.1f})")

tone = ["-f", "440", "-t", "5000", "-g", "0"]
players = [
    ("tweeq, pulse backend", [tweeq] + tone, {"ALSOFT_DRIVERS": "pulse"}),
    ("tweeq, alsa backend", [tweeq] + tone, {"ALSOFT_DRIVERS": "alsa"}),
    ("sox play, pulseaudio", ["play", "-q", "-r", "44100", "-c", "1", "-b", "16", "-n", "synth", "5", "sine", "440"],
     {"AUDIODRIVER": "pulseaudio"}),
]
results = {name: [] for name, _, _ in players}
for _ in range(runs):
    for name, command, env in players:
        results[name].append(tone_run(command, env))

print(f"== A 5 s tone of 440 Hz through a private PulseAudio server, {runs} runs each: median (min, max)")
columns = ["start to first sample rendered", "start to it at the recorder",
           "CPU while playing, % of a core", "CPU over the whole run, %"]
for k, column in enumerate(columns):
    print(f"-- {column}")
    for name, values in results.items():
        print(f"   {name:24} {spread([v[k] for v in values], 'ms' if k < 2 else '%')}")

print(f"== The server killed 1.5 s into a 5 s tone, {runs} runs each: from the kill to the tool's exit")
for sig in (signal.SIGKILL, signal.SIGTERM):
    for backend in ("pulse", "alsa"):
        runs_of = [loss_run(sig, {"ALSOFT_DRIVERS": backend}) for _ in range(runs)]
        outs = sorted({f"{out!r}, exit {code}" for _, out, code in runs_of})
        print(f"{sig.name}, {backend} backend: {spread([r[0] for r in runs_of], 'ms')}; {'; '.join(outs)}")
EOF
