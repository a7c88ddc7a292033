#!/usr/bin/env python3
"""How long the tool takes to end after SIGINT, SIGTERM, SIGHUP or SIGPIPE, in each state
where a user stops it: writing a long tone or Morse code into a .wav file, waiting for the
device to play, waiting for a buffer of a full queue, and waiting for the next line of
standard input, on OpenAL Soft's null device. Each run must end by the signal itself.

Then the long write again, SIGTERM after 0.3, 1, 3 and 6 s of writing (130 MB to 1 GB), into a
new file and over an existing one, in the temporary folder and in /dev/shm (each with its file
system's name; BENCH_FOLDERS, separated by colons, names others): the end of a long write must
not wait for the file system to write the file out. Two SIGTERMs back to back during a write:
the time, and whether the header was finished. "--play" of a 1 GB file, SIGINT 0.05 to 2 s
after the start (reading, handing it to the device, playing), once and twice 10 ms apart.

Then, through a private PulseAudio server (bench/private_pulse.py) that misbehaves: stalled
(SIGSTOP) before the run starts, during a tone, or as the tone ends (with a gap after it, and
without one, when the tool closes the device), each with SIGINT or SIGTERM 1 s after the
start; an OpenAL Soft configuration that never ends (ALSOFT_CONF=/dev/zero) with SIGTERM; and
two SIGINTs 50 ms apart with the server stalled during a tone. The time is from the last
signal to the end; a run that has not ended 5 s after it is killed, and counted. These need
pulseaudio and pulseaudio-utils.

Usage: bench/interruption_bench.py [TWEEQ] (default build/tweeq). Not a test: the figures
depend on the machine. Started in the background of a script, the tool inherits SIGINT ignored
and keeps it so: run it in the foreground, or with `env --default-signal=INT`."""
import atexit
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in bench/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from private_pulse import Recorder, Server, missing_tools, spawn

tool = sys.argv[1] if len(sys.argv) > 1 else "build/tweeq"
env = dict(os.environ, ALSOFT_DRIVERS="null")


def scratch(folder=None):
    """A fresh folder for the files of the runs, removed at the end (a run may leave a file of
    gigabytes)."""
    made = tempfile.mkdtemp(dir=folder)
    atexit.register(shutil.rmtree, made, True)
    return made


wave = os.path.join(scratch(), "interrupted.wav")
states = {
    "writing a long tone into a file": (["-o", wave, "-t", "20000000"], None),
    "writing Morse code into a file": (["-o", wave, "-w", "60", "-c", "PARIS " * 3000], None),
    "waiting for the device to play": (["-t", "2000"], None),
    "waiting for a buffer (full queue)": (["-t", "10000"], None),
    "waiting for the next line (-I)": (["-o", wave, "-e", "-I", "-c"], b"CQ\n"),
}
for name, (args, line) in states.items():
    times = []
    for signo in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
        for _ in range(3):
            tweeq = subprocess.Popen([tool] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
            if line:
                tweeq.stdin.write(line)
                tweeq.stdin.flush()
                tweeq.stdout.readline()  # the echo: the line has been sent
            time.sleep(0.3)
            sent = time.monotonic()
            tweeq.send_signal(signo)
            status = tweeq.wait()
            times.append((time.monotonic() - sent) * 1000)
            tweeq.stdin.close()
            tweeq.stdout.close()
            if status != -signo:
                sys.exit(f"{name}: ended with {status}, not by signal {signo}")
    print(f"{name:36s} {min(times):5.1f} to {max(times):5.1f} ms, median {statistics.median(times):5.1f} "
          f"({len(times)} runs)")



def filesystem(folder):
    return subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True, text=True).stdout.strip()


def wait_until_written(tweeq, count):
    """Until the tool has written `count` bytes (its header, then samples). The file itself is
    not looked at: on ext4 another process's open and close of a file that was emptied writes it
    out, and the tool's own close would then no longer have to."""
    while True:
        with open(f"/proc/{tweeq.pid}/io") as io:
            if int(next(line for line in io if line.startswith("wchar:")).split()[1]) >= count:
                return
        time.sleep(0.001)


def finished(path):
    with open(path, "rb") as f:
        header = f.read(44)
    size = os.path.getsize(path)
    return len(header) == 44 and int.from_bytes(header[4:8], "little") == size - 8 and \
        int.from_bytes(header[40:44], "little") == size - 44


def end_after(args, signals, apart=0.0, sleep=0.0, before=None):
    """Starts the tool, sleeps, sends the signals `apart` seconds apart; the time from the last
    signal to the end, in ms. Fails unless the run ends by the first signal."""
    tweeq = subprocess.Popen([tool] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, env=env)
    if before:
        before(tweeq)
    time.sleep(sleep)
    for k, signo in enumerate(signals):
        if k:
            time.sleep(apart)
        sent = time.monotonic()
        tweeq.send_signal(signo)
    status = tweeq.wait()
    if status != -signals[0]:
        sys.exit(f"{args}: ended with {status}, not by signal {signals[0]}")
    return (time.monotonic() - sent) * 1000


def figures(times):
    return f"{min(times):6.1f} to {max(times):6.1f} ms, median {statistics.median(times):6.1f}"


folders = os.environ.get("BENCH_FOLDERS", ":".join([tempfile.gettempdir()] +
                                                   (["/dev/shm"] if os.path.isdir("/dev/shm") else [])))
print("\nSIGTERM during a long write (-t 20000000 -g 0), 3 runs each")
for folder in folders.split(":"):
    path = os.path.join(scratch(folder), "long.wav")
    for after in (0.3, 1, 3, 6):
        for kind in ("new file", "overwritten"):
            times, sizes = [], []
            for _ in range(3):
                if kind == "overwritten":
                    with open(path, "wb") as f:
                        f.write(b"U" * 1000000)
                    os.sync()
                times.append(end_after(["-o", path, "-t", "20000000", "-g", "0"], [signal.SIGTERM], sleep=after,
                                       before=lambda tweeq: wait_until_written(tweeq, 45)))
                sizes.append(os.path.getsize(path))
                if not finished(path):
                    sys.exit(f"{path}: the header does not describe the file")
                os.unlink(path)
            print(f"{filesystem(folder):6s} {kind:12s} after {after:3} s ({statistics.median(sizes) / 1e6:4.0f} MB) "
                  f"{figures(times)}")

path = os.path.join(scratch(), "twice.wav")
times, whole = [], 0
for _ in range(10):
    times.append(end_after(["-o", path, "-t", "1e308", "-g", "0"], [signal.SIGTERM, signal.SIGTERM], sleep=0.3,
                           before=lambda tweeq: wait_until_written(tweeq, 45)))
    whole += finished(path)
    os.unlink(path)
print(f"\ntwo SIGTERMs back to back during a write  {figures(times)}, header finished in {whole} of 10")

big = os.path.join(scratch("/dev/shm" if os.path.isdir("/dev/shm") else None), "big.wav")
subprocess.run([tool, "-o", big, "-t", "11337000", "-g", "0"], env=env, check=True)  # 1 GB
print(f"\n--play of a {os.path.getsize(big) / 1e9:.1f} GB file, SIGINT after")
for after in (0.05, 0.2, 0.5, 1, 2):
    once = [end_after(["--play", big], [signal.SIGINT], sleep=after) for _ in range(3)]
    twice = [end_after(["--play", big], [signal.SIGINT, signal.SIGINT], apart=0.01, sleep=after) for _ in range(3)]
    print(f"  {after:4} s: one {figures(once)}; a second 10 ms later {figures(twice)}")
os.unlink(big)

missing = missing_tools()
if missing:
    sys.exit(f"The server states need {', '.join(missing)}")


def stall_after(seconds):
    return lambda server, recorder: (time.sleep(seconds), server.stall())


def stall_as_tone_ends(server, recorder):
    """Stalls the server once the recording has had sound and then 10 ms of silence."""
    while not any(recorder.samples) or any(recorder.samples[-441:]):
        time.sleep(0.002)
    server.stall()


INT, TERM = signal.SIGINT, signal.SIGTERM
server_states = {  # arguments, environment, the signals of each kind of run, what the server does
    # before the start and during the run
    "server stalled before the start": (["-t", "2000"], {}, [(INT,), (TERM,)], Server.stall, None),
    "server stalled during a tone": (["-t", "5000"], {}, [(INT,), (TERM,)], None, stall_after(0.5)),
    # With its gap still queued, the source plays on, as OpenAL Soft cannot mix into the stalled
    # stream; without a gap the tool is closing the device.
    "server stalled as the tone ends": (["-f", "440", "-t", "300"], {}, [(INT,), (TERM,)], None,
                                        stall_as_tone_ends),
    "server stalled as the tone ends, -g 0": (["-f", "440", "-t", "300", "-g", "0"], {}, [(INT,), (TERM,)], None,
                                              stall_as_tone_ends),
    "endless OpenAL configuration": (["-t", "2000"], {"ALSOFT_CONF": "/dev/zero"}, [(TERM,)], None, None),
    "two SIGINTs, server stalled in a tone": (["-t", "5000"], {}, [(INT, INT)], None, stall_after(0.5)),
}
base = scratch()
for name, (args, extra, plans, before, during) in server_states.items():
    times, ends = [], {}
    for k, signals in enumerate(plan for plan in plans for _ in range(5)):
        server = Server(f"{base}/{k}-" + name.replace(" ", "-"))
        recorder = Recorder(server)
        if before:
            before(server)
        began = time.monotonic()
        tweeq = spawn([tool] + args, env={**server.env, **extra}, stdin=subprocess.DEVNULL,
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The end is stamped as it comes by a wait of its own (a wait with a time-out polls).
        ended = []
        waiter = threading.Thread(target=lambda: (tweeq.wait(), ended.append(time.monotonic())))
        waiter.start()
        if during:
            during(server, recorder)
        waiter.join(max(0, began + 1 - time.monotonic()))
        sent, count = None, 0
        for signo in signals:
            waiter.join(0.05 if count else 0)
            if not waiter.is_alive():
                break
            sent, count = time.monotonic(), count + 1
            tweeq.send_signal(signo)
        waiter.join(5)
        if waiter.is_alive():
            tweeq.kill()
            waiter.join()
            end = "still running 5 s after the signal"
        elif sent is None:
            end = f"ended before the signal, exit {tweeq.returncode}"
        elif -tweeq.returncode in signals:
            end = f"by {signal.Signals(-tweeq.returncode).name}"
            end += f", {count} of {len(signals)} signals sent" if len(signals) > 1 else ""
            times.append((ended[0] - sent) * 1000)
        else:
            end = f"exit {tweeq.returncode}"
        ends[end] = ends.get(end, 0) + 1
        recorder.stop()
        server.stop()
    figures = (f"{min(times):5.1f} to {max(times):5.1f} ms, median {statistics.median(times):5.1f}"
               if times else "never ended by the signal")
    print(f"{name:38s} {figures} ({'; '.join(f'{e}: {c}' for e, c in ends.items())})")
