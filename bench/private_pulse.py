"""A private PulseAudio server for the benchmarks: a null sink at 44100 Hz mono, started as an
ordinary process in a folder of its own, as the server tests do, and a recorder of the sink's
monitor whose blocks are stamped with the monotonic clock as they arrive."""
import array
import atexit
import os
import signal
import subprocess
import sys
import threading
import time

RATE = 44100

# OpenAL Soft as users have it (its own buffer sizes, dither and limiter), on this server only.
OPENAL_DEFAULTS = "[pulse]\nspawn-server = false\nallow-moves = false\n"
# OpenAL Soft handing the server the tool's samples as they are, for comparing them exactly.
OPENAL_EXACT = ("[general]\nchannels = mono\nsample-type = int16\nfrequency = 44100\nresampler = point\n"
                "dither = false\noutput-limiter = false\n" + OPENAL_DEFAULTS)


# Every process started here, ended by its pid when the benchmark ends, however it ends.
started = []


def spawn(command, **options):
    proc = subprocess.Popen(command, **options)
    started.append(proc)
    return proc


@atexit.register
def end_all():
    for proc in started:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def missing_tools(*tools):
    """Those of the tools (pulseaudio, parec, pactl and the given ones) not on PATH, by package."""
    packages = {"pulseaudio": "pulseaudio", "parec": "pulseaudio-utils", "pactl": "pulseaudio-utils",
                "paplay": "pulseaudio-utils", "play": "sox"}
    needed = ("pulseaudio", "parec", "pactl") + tools
    return sorted({packages.get(t, t) for t in needed
                   if not any(os.access(os.path.join(p, t), os.X_OK) for p in os.environ["PATH"].split(":"))})


class Server:
    def __init__(self, folder, openal=OPENAL_DEFAULTS):
        self.dir = d = folder
        for sub in ("home", "run", "config", "state"):
            os.makedirs(f"{d}/{sub}", mode=0o700)
        with open(f"{d}/client.conf", "w") as f:
            f.write("autospawn = no\nenable-shm = no\n")
        with open(f"{d}/alsoft.conf", "w") as f:
            f.write(openal)
        with open(f"{d}/asound.conf", "w") as f:
            f.write(f'pcm.!default {{ type pulse server "unix:{d}/native" }}\n'
                    f'ctl.!default {{ type pulse server "unix:{d}/native" }}\n')
        self.env = dict(os.environ)
        self.env.update({
            "HOME": f"{d}/home", "XDG_RUNTIME_DIR": f"{d}/run", "XDG_CONFIG_HOME": f"{d}/config",
            "XDG_STATE_HOME": f"{d}/state", "PULSE_RUNTIME_PATH": f"{d}/run/pulse",
            "PULSE_STATE_PATH": f"{d}/state/pulse", "PULSE_SERVER": f"unix:{d}/native",
            "PULSE_CLIENTCONFIG": f"{d}/client.conf", "DBUS_SESSION_BUS_ADDRESS": f"unix:path={d}/no-bus",
            "ALSOFT_CONF": f"{d}/alsoft.conf", "ALSA_CONFIG_PATH": f"{d}/asound.conf",
            "ALSOFT_DRIVERS": "pulse",
        })
        # Without rewinds: they now and then cost the recorder the first milliseconds.
        self.proc = spawn(
            ["pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
             "--realtime=no", "--high-priority=no", "--enable-memfd=no", "--disable-shm=yes",
             "-L", "module-null-sink sink_name=cap rate=44100 channels=1 format=s16le norewinds=1",
             "-L", f"module-native-protocol-unix auth-anonymous=1 socket={d}/native"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while self.pactl("info") is None:
            if self.proc.poll() is not None:
                sys.exit("pulseaudio did not start")
            time.sleep(0.01)

    def pactl(self, *args):
        """pactl's output, or None where it failed."""
        done = subprocess.run(["pactl", *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)
        return done.stdout if done.returncode == 0 else None

    def stall(self):
        self.proc.send_signal(signal.SIGSTOP)

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)

    def stop(self, sig=signal.SIGKILL):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.send_signal(signal.SIGCONT)  # a stalled server takes the signal too
        self.proc.wait()


class Recorder:
    """parec on the sink's monitor, every block stamped with its arrival."""

    def __init__(self, server):
        self.samples = array.array("h")
        self.blocks = []  # (arrival, number of samples recorded with the block)
        self.proc = spawn(
            ["parec", "--latency-msec=10", "--raw", "--format=s16le", "--rate=44100", "--channels=1",
             "-d", "cap.monitor"], env=server.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self.rest = b""
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()
        while not self.blocks:
            if self.proc.poll() is not None:
                sys.exit("parec did not start")
            time.sleep(0.002)

    def read(self):
        fd = self.proc.stdout.fileno()
        while data := os.read(fd, 65536):
            now = time.monotonic()
            data = self.rest + data
            whole = len(data) // 2 * 2
            self.rest = data[whole:]
            self.samples.frombytes(data[:whole])
            self.blocks.append((now, len(self.samples)))

    def time_of(self, k):
        """When sample k was rendered, on the monotonic clock. The sink renders at its rate, and a
        block arrives after its last sample was rendered: the rendering clock is taken as the
        earliest one that no arrival precedes. The sink renders a block (10 ms) ahead of its
        own clock, so the figure can be early by up to that much; every player meets the same."""
        start = min(arrival - n / RATE for arrival, n in self.blocks)
        return start + k / RATE

    def recorded_until(self):
        """The time of the last sample recorded so far."""
        return self.time_of(len(self.samples))

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.thread.join()
