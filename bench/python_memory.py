#!/usr/bin/env python3
"""The memory of the Python module on an hour of audio in memory: the peak
resident size an analysis adds to the process, against the samples' own
size, for an int16 array (read in place), a float32 array (converted to
int16 first) and a 16-bit WAV file of the same samples (read as the run
goes). Each case runs in a fresh process.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_memory.py [RATE]
"""
import os
import subprocess
import sys

CASE = r"""
import os, sys
import numpy as np

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

import vocalyse
rate, dtype = int(sys.argv[1]), sys.argv[2]
after_import = status("VmRSS")
t = np.arange(3600 * rate, dtype=np.float32)
samples = np.sin(t * np.float32(2 * np.pi * 150 / rate))
del t
samples = (samples * 9000).astype(np.int16) if dtype != "float32" else samples * np.float32(0.3)
source = samples
if dtype == "file":
    import tempfile, wave
    path = os.path.join(tempfile.mkdtemp(), "hour.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
        w.writeframes(samples.tobytes())
    source = path
    nbytes = samples.nbytes
    del samples
    samples = np.zeros(nbytes // 2, dtype=np.int16)  # stands for the file's size only
before = status("VmRSS")
# The peak from here on: writing 5 to clear_refs resets VmHWM to VmRSS.
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
conditions = dict(min_pitch=80, max_pitch=400, frame_ms=10, window_ms=30, jobs=1)
if dtype == "file":
    frames = vocalyse.analyse(source, **conditions)
    os.remove(source)
else:
    frames = vocalyse.analyse_samples(source, rate, **conditions)
peak = status("VmHWM")
result = frames.memory_usage(deep=True).sum()
print(after_import, before, peak, samples.nbytes, len(frames), result)
"""


def main():
    rate = int(sys.argv[1]) if len(sys.argv) > 1 else 16000
    mb = 1 / 2 ** 20
    print(f"an hour at {rate} Hz (jobs=1)")
    for dtype in ("int16", "float32", "file"):
        out = subprocess.run([sys.executable, "-c", CASE, str(rate), dtype], check=True,
                             capture_output=True, text=True, env=os.environ).stdout.split()
        after_import, before, peak, nbytes, rows, result = map(int, out)
        added = peak - before
        print(f"  {dtype:7s} samples {nbytes * mb:6.0f} MB; the analysis adds {added * mb:6.0f} MB "
              f"at its peak ({added / nbytes:.2f}x the samples; the result, {rows} rows, "
              f"{result * mb:.0f} MB); import {after_import * mb:.0f} MB")


if __name__ == "__main__":
    main()
