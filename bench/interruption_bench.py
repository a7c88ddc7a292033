#!/usr/bin/env python3
"""How long the tool takes to end after SIGINT, SIGTERM, SIGHUP or SIGPIPE, in each state
where a user stops it: writing a long tone or Morse code into a .wav file, waiting for the
device to play, waiting for a buffer of a full queue, and waiting for the next line of
standard input. Each run must end by the signal itself.

Usage: bench/interruption_bench.py [TWEEQ] (default build/tweeq); runs on OpenAL Soft's null
device. Not a test: the figures depend on the machine."""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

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
