#!/usr/bin/env python3
"""How long the tool takes to end after SIGINT, SIGTERM, SIGHUP or SIGPIPE, in each state
where a user stops it: writing a long tone or Morse code into a .wav file, waiting for the
device to play, waiting for a buffer of a full queue, and waiting for the next line of
standard input, on OpenAL Soft's null device. Each run must end by the signal itself.

Then, through a private PulseAudio server (bench/private_pulse.py) that misbehaves: stalled
(SIGSTOP) before the run starts, during a tone, or as the tone ends (with a gap after it, and
without one, when the tool closes the device), each with SIGINT or SIGTERM 1 s after the
start; an OpenAL Soft configuration that never ends (ALSOFT_CONF=/dev/zero) with SIGTERM; and
two SIGINTs 50 ms apart with the server stalled during a tone. The time is from the last
signal to the end; a run that has not ended 5 s after it is killed, and counted. These need
pulseaudio and pulseaudio-utils.

Usage: bench/interruption_bench.py [TWEEQ] (default build/tweeq). Not a test: the figures
depend on the machine."""
import os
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
wave = os.path.join(tempfile.mkdtemp(), "interrupted.wav")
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
base = tempfile.mkdtemp()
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
