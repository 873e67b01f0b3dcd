#!/usr/bin/env python3
"""Whole runs of a reference build and of this build, side by side, and the peers.

    VOCALYSE_REFERENCE=/path/to/old/vocalyse bench/side_by_side.py build/release/vocalyse [ROUNDS]

First the processor's vector path (the widest of AVX-512, AVX2 with FMA, SSE2
in /proc/cpuinfo, which the tool takes) and, when estimator_bench is built
beside the binary, the autocorrelation kernel against its floor on that path
(estimator_bench --benchmark_filter=kernel_floor). Then each case runs both
programs in turn, ROUNDS times (default 9), and prints the medians of the wall
times and the median of the rounds' ratios (new / reference): one core
(--jobs 1), two jobs and all cores on 10 minutes at 22050 Hz, with the CSV and
without outputs, tracked (--track with the same condition file) against plain;
--rate 16000 on 10 minutes of 48 kHz stereo 24-bit FLAC against the same ten
minutes as a 16 kHz WAV; and a batch of 1000 recordings of 3 s, per recording
beyond one run of the same 3000 s as one file (both on one job). With
ONLY=batch in the environment only the batch is measured. The peers (aubio's
yinfft, Praat's To Pitch (ac), SPTK's RAPT, Debian's sptk, when installed) are
timed on the same 22050 Hz recording in the same run, pinned to one processor
and on all of them, as ratios to this build's one-core and all-core runs.
Needs sox.
"""
import csv
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "examples", "speech.wav")
CONDITIONS = os.path.join(HERE, "..", "examples", "vocset.cfg")


def wall(command, cwd):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def rounds_of(commands, rounds, cwd, before=None):
    """Runs the commands in turn, rounds times; the wall times of each."""
    times = [[] for _ in commands]
    for _ in range(rounds):
        for i, command in enumerate(commands):
            if before:
                before()
            times[i].append(wall(command, cwd))
    return times


def medians(commands, rounds, cwd, before=None):
    """The median wall time of each command, run in turn."""
    return [statistics.median(t) for t in rounds_of(commands, rounds, cwd, before)]


def one_processor():
    """A processor this process may run on, for the pinned runs."""
    return sorted(os.sched_getaffinity(0))[-1]


def vector_path():
    flags = set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    flags = set(line.split(":", 1)[1].split())
                    break
    except OSError:
        pass
    if "avx512f" in flags:
        return "avx512"
    if "avx2" in flags and "fma" in flags:
        return "avx2 with FMA"
    if "avx2" in flags:
        return "avx2"
    return "sse2"


def kernel_floor(new):
    """The kernel_floor benchmark's counters, per setting, when it is built."""
    bench = os.path.join(os.path.dirname(new), "bench", "estimator_bench")
    if not os.path.exists(bench):
        return
    done = subprocess.run([bench, "--benchmark_filter=kernel_floor", "--benchmark_format=csv"],
                          capture_output=True, text=True, check=False)
    table = list(csv.reader(l for l in done.stdout.splitlines() if l.startswith(("name,", '"kernel_floor'))))
    for row in table[1:]:
        fields = dict(zip(table[0], row))
        print(f"  kernel {fields.get('label', ''):40s} {float(fields['kernel_us']):7.2f} us a frame, "
              f"floor {float(fields['floor_us']):7.2f} us: {float(fields['kernel_over_floor']):5.2f}x "
              f"({float(fields['term_ns']):.3f} ns a register's term)")


def sox(*args):
    subprocess.run(["sox", *args], check=True)


def main():
    new = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    ref = os.environ.get("VOCALYSE_REFERENCE")
    if not ref:
        sys.exit("set VOCALYSE_REFERENCE to the build to compare with")
    work = tempfile.mkdtemp(prefix="vocalyse-side-")
    try:
        shutil.copy(CONDITIONS, os.path.join(work, "vocset.cfg"))
        # Ten minutes: the example over and over.
        sox(*([EXAMPLE] * 101), os.path.join(work, "long.wav"), "trim", "0", "600")
        sox(os.path.join(work, "long.wav"), "-r", "48000", "-c", "2", "-b", "24", os.path.join(work, "long48.flac"))
        sox(os.path.join(work, "long48.flac"), "-r", "16000", "-c", "1", "-b", "16", os.path.join(work, "long16.wav"))
        sox(EXAMPLE, os.path.join(work, "short.wav"), "trim", "0", "3")
        os.mkdir(os.path.join(work, "corpus"))
        for i in range(1000):
            shutil.copy(os.path.join(work, "short.wav"), os.path.join(work, "corpus", f"r{i:04d}.wav"))
        sox(*([os.path.join(work, "short.wav")] * 1000), os.path.join(work, "joined.wav"))

        rows = []

        def case(name, args, rounds_here=rounds, before=None):
            rt, nt = rounds_of([[ref, "--offscreen", *args], [new, "--offscreen", *args]], rounds_here, work, before)
            r, n = statistics.median(rt), statistics.median(nt)
            ratio = statistics.median(b / a for a, b in zip(rt, nt))
            rows.append((name, r, n))
            print(f"{name:48s} {r * 1000:9.1f} ms {n * 1000:9.1f} ms {ratio:7.3f}x", flush=True)
            return r, n

        def batch_part():
            def clean():
                shutil.rmtree(os.path.join(work, "bo"), ignore_errors=True)

            # The cost a batch adds per recording: one job, against one run of
            # the same audio as one file on one thread (the same analysis).
            batch_rounds = max(3, rounds // 3)
            case("batch of 1000 recordings of 3 s, all cores", ["--batch", "bo", "corpus"], batch_rounds, clean)
            batch = case("batch of 1000 recordings of 3 s, --jobs 1", ["--jobs", "1", "--batch", "bo", "corpus"], batch_rounds, clean)
            joined = case("one run of the same 3000 s, --jobs 1", ["--jobs", "1", "--csv", "o.csv", "joined.wav", "vocset.cfg", "out.txt"], batch_rounds)
            per_ref = (batch[0] - joined[0]) / 1000 * 1000
            per_new = (batch[1] - joined[1]) / 1000 * 1000
            print(f"{'batch, ms per recording beyond the analysis':48s} {per_ref:9.3f} ms {per_new:9.3f} ms {per_new / per_ref:7.3f}x")

        print(f"vector path: {vector_path()}; {os.cpu_count()} processors")
        kernel_floor(new)
        print(f"{'case':48s} {'reference':>12s} {'new':>12s} {'new/ref':>8s}")
        only_batch = os.environ.get("ONLY") == "batch"
        if only_batch:
            batch_part()
            return
        one = case("one core, CSV", ["--jobs", "1", "--csv", "o.csv", "long.wav", "vocset.cfg", "out.txt"], max(3, rounds // 3))
        two = case("two jobs, CSV", ["--jobs", "2", "--csv", "o.csv", "long.wav", "vocset.cfg", "out.txt"], max(3, rounds // 3))
        print(f"{'two jobs over one core':48s} {one[0] / two[0]:9.2f}x    {one[1] / two[1]:9.2f}x faster")
        alln = case("all cores, CSV", ["--csv", "o.csv", "long.wav", "vocset.cfg", "out.txt"])
        case("all cores, no outputs but the result", ["long.wav", "vocset.cfg", "out.txt"])
        track1 = case("--track, one core, CSV", ["--track", "--jobs", "1", "--csv", "o.csv", "long.wav", "vocset.cfg", "out.txt"], max(3, rounds // 3))
        trackn = case("--track, all cores, CSV", ["--track", "--csv", "o.csv", "long.wav", "vocset.cfg", "out.txt"])
        print(f"{'--track over plain, one core':48s} {track1[0] / one[0]:9.2f}x    {track1[1] / one[1]:9.2f}x")
        print(f"{'--track over plain, all cores':48s} {trackn[0] / alln[0]:9.2f}x    {trackn[1] / alln[1]:9.2f}x")
        wav1 = case("16 kHz WAV, one core", ["--jobs", "1", "long16.wav", "vocset.cfg", "out.txt"], max(3, rounds // 3))
        flac1 = case("FLAC --rate 16000, one core", ["--jobs", "1", "--rate", "16000", "long48.flac", "vocset.cfg", "out.txt"], max(3, rounds // 3))
        wavn = case("16 kHz WAV, all cores", ["long16.wav", "vocset.cfg", "out.txt"])
        flacn = case("FLAC --rate 16000, all cores", ["--rate", "16000", "long48.flac", "vocset.cfg", "out.txt"])
        print(f"{'FLAC --rate / its WAV, one core':48s} {flac1[0] / wav1[0]:9.2f}x    {flac1[1] / wav1[1]:9.2f}x")
        print(f"{'FLAC --rate / its WAV, all cores':48s} {flacn[0] / wavn[0]:9.2f}x    {flacn[1] / wavn[1]:9.2f}x")

        batch_part()

        # The peers on the same ten minutes at 22050 Hz, 10 ms hops.
        peers = []
        if shutil.which("aubiopitch"):
            peers.append(("aubio yinfft (-H 221)", ["aubiopitch", "-p", "yinfft", "-H", "221", "-i", "long.wav"]))
        if shutil.which("praat"):
            script = os.path.join(work, "pitch.praat")
            with open(script, "w") as f:
                f.write('s = Read from file: "long.wav"\np = To Pitch (ac): 0.01, 80, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, 400\n')
            peers.append(("Praat To Pitch (ac)", ["praat", "--run", script]))
        sptk = shutil.which("pitch", path="/usr/libexec/sptk/bin:" + os.environ.get("PATH", ""))
        if sptk:
            raw = os.path.join(work, "long.f")
            sox(os.path.join(work, "long.wav"), "-t", "f32", raw)
            peers.append(("SPTK RAPT", ["sh", "-c", sptk + " -a 0 -s 22.05 -p 221 -L 80 -H 400 long.f > /dev/null"]))
        pin = ["taskset", "-c", str(one_processor())] if shutil.which("taskset") else []
        for name, command in peers:
            # One processor: against this build's one-core run; all of them:
            # against its all-core run (the peers but Praat use one thread).
            t1, tn = medians([pin + command, command], max(3, rounds // 3), work)
            print(f"{name + ', one core':48s} {'':12s} {t1 * 1000:9.1f} ms {t1 / one[1]:7.2f}x this build's one core", flush=True)
            print(f"{name + ', all cores':48s} {'':12s} {tn * 1000:9.1f} ms {tn / alln[1]:7.2f}x this build's all cores", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
