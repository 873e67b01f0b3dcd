"""The tracked mode at the rates recordings come in, native against --rate 16000.

Used by scripts/measure-track-accuracy --rates. Each source is a recording of
speech: espeak-ng voices reading a paragraph (22050 Hz) and the ALSA test
voice (/usr/share/sounds/alsa, real speech at 48000 Hz, its files joined with
0.3 s of silence). The reference is Praat To Pitch (ac) 75..600 Hz on the
source itself, read at the tool's frame times. Each source is made into:

  telephone 8 kHz   sox: band-passed 300..3400 Hz, resampled to 8000 Hz
  plain 8 kHz       sox: resampled to 8000 Hz
  16 kHz            sox: resampled to 16000 Hz (the rate the method suits)
  44.1 kHz, 48 kHz  sox: resampled (FLAC for 48 kHz, read through libsndfile)

and each is analysed with --track natively (--convert for the FLAC) and
through --rate 16000, 80..500 Hz, 10 ms frames. The window is 30 ms, and
25 ms at 48 kHz natively, where 30 ms is beyond the window the method takes
(1323 samples); --rate 16000 is given both windows there.

  voicing %   frames whose voicing differs from Praat's, over all frames
  gross %     frames both voiced whose pitch is more than 20 % from Praat's,
              over those frames
"""
import concurrent.futures
import csv
import glob
import math
import os
import subprocess

import track_voices as tv

ALSA_FOLDER = "/usr/share/sounds/alsa"

# (label, sox effects after the input, file extension)
VARIANTS = [
    ("telephone 8 kHz", ["sinc", "300-3400", "rate", "-v", "8000"], "wav"),
    ("plain 8 kHz", ["rate", "-v", "8000"], "wav"),
    ("16 kHz", ["rate", "-v", "16000"], "wav"),
    ("44.1 kHz", ["rate", "-v", "44100"], "wav"),
    ("48 kHz", ["rate", "-v", "48000"], "flac"),
]


def condition_file(folder, name, window_ms):
    path = os.path.join(folder, "%s-%d.cfg" % (name, window_ms))
    with open(path, "w") as f:
        f.write("/ rate measurement\nspeech\nMin. Pitch = 80\nMax. Pitch = 500\n"
                "Frame Length = 10\nWindow Length = %d\nPixels = 2\nVoiced Thres = 0.8\n" % window_ms)
    return path


def runs_of(label, ext):
    """(run label, extra options, window ms) for one variant."""
    native = [] if ext == "wav" else ["--convert"]
    if label == "48 kHz":
        return [("native, 25 ms", native, 25), ("--rate 16000, 25 ms", ["--rate", "16000"], 25),
                ("--rate 16000, 30 ms", ["--rate", "16000"], 30)]
    if label == "16 kHz":
        return [("native", native, 30)]
    return [("native", native, 30), ("--rate 16000", ["--rate", "16000"], 30)]


def alsa_source(folder):
    files = sorted(f for f in glob.glob(os.path.join(ALSA_FOLDER, "*.wav")) if "Noise" not in f)
    if not files:
        return None
    out = os.path.join(folder, "alsa-voice.wav")
    silence = os.path.join(folder, "alsa-gap.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-b", "16", "-c", "1", silence, "trim", "0", "0.3"],
                   check=True)
    joined = []
    for f in files:
        joined += [f, silence]
    subprocess.run(["sox", *joined, out], check=True)
    return out


def espeak_source(folder, voice, extra, text):
    out = os.path.join(folder, "espeak-%s.wav" % voice.replace("+", "_"))
    subprocess.run(["espeak-ng", "-v", voice, *extra, "-w", out, text], check=True)
    return out


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def measure_source(item):
    """Rows (source, variant, run, frames, voicing %, gross %) of one source."""
    tool, praat_script, folder, name, source = item
    rows = []
    for label, effects, ext in VARIANTS:
        variant = os.path.join(folder, "%s-%s.%s" % (name, label.split()[0].replace(".", ""), ext))
        subprocess.run(["sox", source, "-b", "16", variant, *effects], check=True,
                       stderr=subprocess.DEVNULL)
        for run, options, window_ms in runs_of(label, ext):
            out = variant + ".csv"
            subprocess.run([tool, "--offscreen", "--track", *options, "--csv", out, variant,
                            condition_file(folder, name, window_ms)],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            frames = read_csv(out)
            times = [float(r["time_s"]) for r in frames]
            praat = tv.run_praat(praat_script, source, times, 75, 600)
            disagree = both = gross = 0
            for r, p in zip(frames, praat):
                voiced = r["analysed"] == "1" and r["voiced"] == "1"
                disagree += voiced != (p > 0)
                if voiced and p > 0:
                    both += 1
                    gross += abs(float(r["pitch_hz"]) - p) > 0.2 * p
            rows.append((name, label, run, len(frames), 100.0 * disagree / max(len(frames), 1),
                         100.0 * gross / max(both, 1)))
    return rows


def print_rates(tool, praat_script, scratch, voices, text, jobs):
    folder = os.path.join(scratch, "rates")
    os.makedirs(folder, exist_ok=True)
    sources = [(v.split()[0], espeak_source(folder, v.split()[0], extra, text)) for v, extra in voices]
    alsa = alsa_source(folder)
    if alsa:
        sources.append(("ALSA test voice", alsa))
    items = [(tool, praat_script, folder, name.replace(" ", "_"), path) for name, path in sources]
    with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
        results = [row for rows in pool.map(measure_source, items) for row in rows]
    print("--track at each rate, native against --rate 16000, against Praat To Pitch (ac) 75..600 Hz "
          "on the source (voicing disagreement % / gross %)\n")
    runs = []
    for _, label, run, *_ in results:
        if (label, run) not in runs:
            runs.append((label, run))
    names = []
    for name, *_ in results:
        if name not in names:
            names.append(name)
    print("| rate | run | " + " | ".join(n.replace("_", " ") for n in names) + " | mean |")
    print("|---" * (len(names) + 3) + "|")
    for label, run in runs:
        cells = []
        voicing = []
        gross = []
        for n in names:
            for name, lab, r, _, v, g in results:
                if (name, lab, r) == (n, label, run):
                    cells.append("%.1f / %.2f" % (v, g))
                    voicing.append(v)
                    gross.append(g)
        print("| %s | %s | %s | %.1f / %.2f |" % (label, run, " | ".join(cells),
                                                 sum(voicing) / len(voicing), sum(gross) / len(gross)))
    print()
