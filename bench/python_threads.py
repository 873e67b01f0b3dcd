#!/usr/bin/env python3
"""The Python module on four recordings: one after the other on one thread,
then on four Python threads at once (the GIL is released while a run
analyses), and on four processes for comparison (what the machine gives to
four independent analyses). Each run uses one thread of its own (jobs=1),
so that the ratio shows what the threads of Python add. Prints the median
of several rounds.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_threads.py [SECONDS]
"""
import concurrent.futures
import multiprocessing
import pathlib
import statistics
import sys
import time
import wave

import numpy as np

import vocalyse

ROOT = pathlib.Path(__file__).resolve().parents[1]
SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 120.0
ROUNDS = 5


def recordings():
    with wave.open(str(ROOT / "examples" / "speech.wav")) as w:
        speech = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.int16)
        rate = w.getframerate()
    count = int(SECONDS * rate)
    tiled = np.resize(speech, count)
    # Four different recordings of the same length: levels and directions.
    return [tiled, (tiled // 2).astype(np.int16), tiled[::-1].copy(), (tiled // 3).astype(np.int16)], rate


SAMPLES, RATE = recordings()
CONDITIONS = vocalyse.read_conditions(ROOT / "examples" / "vocset.cfg")


def one(index):
    return vocalyse.analyse_samples(SAMPLES[index], RATE, CONDITIONS, jobs=1)


def main():
    one(0)  # warm up
    serial, threaded, processes = [], [], []
    indices = range(len(SAMPLES))
    with concurrent.futures.ThreadPoolExecutor(4) as threads, \
            multiprocessing.get_context("fork").Pool(4) as pool:
        for _ in range(ROUNDS):
            started = time.perf_counter()
            expected = [one(i) for i in indices]
            serial.append(time.perf_counter() - started)
            started = time.perf_counter()
            results = list(threads.map(one, indices))
            threaded.append(time.perf_counter() - started)
            assert all(a.equals(b) for a, b in zip(results, expected))
            started = time.perf_counter()
            results = pool.map(one, indices)
            processes.append(time.perf_counter() - started)
            assert all(a.equals(b) for a, b in zip(results, expected))
    s, t, p = (statistics.median(x) for x in (serial, threaded, processes))
    audio = 4 * SECONDS
    print(f"four recordings of {SECONDS:g} s, jobs=1 each, median of {ROUNDS} rounds")
    print(f"  one thread:     {s:.3f} s  ({audio / s:.0f}x real time)")
    print(f"  four threads:   {t:.3f} s  ({audio / t:.0f}x real time), speed-up {s / t:.2f}x")
    print(f"  four processes: {p:.3f} s  ({audio / p:.0f}x real time), speed-up {s / p:.2f}x")


if __name__ == "__main__":
    main()
