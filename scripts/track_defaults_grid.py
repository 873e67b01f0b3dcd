"""The tracked defaults against a grid of hand-chosen ranges and windows.

Used by scripts/measure-track-accuracy --defaults. For every voice, the tool
runs once with --track and no condition file (the tracked defaults:
src/run/conditions/tracked_defaults.h) and once for every cell of the grid:
--track with a condition file named (10 ms frames) and the cell's range
(--min-pitch, --max-pitch), window (--window-ms) and rate (as recorded, or
--rate 16000). A cell the tool refuses (a window beyond the method's 1323
samples, a range the window does not serve) is left out. For each kind of
voice the best cell is the one with the fewest gross plus voicing errors
over all its recordings: the range and window a phonetician who knew the
voice would have chosen. The defaults pass where their gross errors are at
most 0.1 point and their voicing errors at most 0.5 point above that cell's.

Voices:
  synthetic (scripts/track_voices.py, truth known): male, female and child
    voices (seeds 301..312) and low (55..110 Hz, seeds 221..224) and high
    (600..820 Hz, seeds 231..234) voices, loud fricatives, at 8000,
    16000, 22050 and 48000 Hz, clean, in 10 dB white and pink noise and in
    the reverberant room;
  espeak-ng reading the paragraph at 22050 Hz (four voices, one low at pitch
    0 and one high at pitch 99), and the ALSA test voice (real speech,
    48000 Hz): against Praat To Pitch (ac) with a range that holds the voice.

  GPE  voiced frames (truth or Praat) judged voiced more than 20 % off
  VDE  frames whose voicing is wrong (against the truth or Praat)

The out-of-range hint (a hint on standard error that the voice lies at an end
of the range) is counted per run of the defaults: it must come on no
recording whose voice the defaults serve.
"""
import concurrent.futures
import csv
import glob
import math
import os
import subprocess

import numpy as np

import track_voices as tv

GRID_RANGES = [(50, 200), (60, 250), (75, 300), (75, 600), (80, 500), (100, 400),
               (150, 500), (200, 800), (300, 1000)]
GRID_WINDOWS_MS = (30, 40, 50)
GRID_RATES = (None, 16000)  # as recorded, or --rate 16000
SYNTH_RATES = (8000, 16000, 22050, 48000)
SYNTH_CONDITIONS = [("clean", None, "white"), ("10 dB white", 10, "white"),
                    ("10 dB pink", 10, "pink"), ("reverberant", None, "room")]
# The defaults were chosen on seeds 101..112 (and 201..204, 211..214 for the
# low and high voices); they are reported on these, which neither chose them
# nor fitted the voicing score (seeds 1..12).
SYNTH_VOICES = ([(seed, None) for seed in range(301, 313)] +
                [(seed, "low") for seed in range(221, 225)] +
                [(seed, "high") for seed in range(231, 235)])
# (name, espeak-ng arguments, Praat's floor and ceiling for the reference)
ESPEAK = [("en+m3", ["-v", "en+m3"], 60, 400), ("en-us+m1", ["-v", "en-us+m1"], 60, 400),
          ("en+f3", ["-v", "en+f3"], 100, 600), ("en+f5 -p 90", ["-v", "en+f5", "-p", "90"], 100, 800),
          ("en+m3 -p 0 (low)", ["-v", "en+m3", "-p", "0"], 40, 300),
          ("en+f5 -p 99 (high)", ["-v", "en+f5", "-p", "99"], 150, 1000)]
HINT_WORD = "lie at"  # in the out-of-range hint: "the voiced pitches lie at ..."
CONFIG = ("/ grid cell\nhand-chosen\nMin. Pitch = 80\nMax. Pitch = 500\n"
          "Frame Length = 10\nWindow Length = 30\n")


def cells():
    for lo, hi in GRID_RANGES:
        for window in GRID_WINDOWS_MS:
            for rate in GRID_RATES:
                yield (lo, hi, window, rate)


def cell_name(cell):
    lo, hi, window, rate = cell
    return "%d-%d Hz, %d ms%s" % (lo, hi, window, ", --rate 16000" if rate else "")


# Other defaults measured beside them: the same with these options added,
# by the recording's rate (None: not measured at that rate).
ALTERNATIVES = [("at the rate recorded", lambda rate: ["--rate", str(rate)] if rate <= 22050 else None)]


def run_tool(tool, wav, scratch, cell, extra=()):
    """[(time_s, voiced, f0)] of a tracked run, and whether the out-of-range
    hint came; None when the tool refuses the cell."""
    out = wav + ".%d.csv" % os.getpid()
    args = [tool, "--offscreen", "--track", "--csv", out, *extra]
    if cell is not None:
        lo, hi, window, rate = cell
        args += ["--min-pitch", str(lo), "--max-pitch", str(hi), "--window-ms", str(window)]
        if rate:
            args += ["--rate", str(rate)]
    args.append(wav)
    if cell is not None:
        config = os.path.join(scratch, "cell.cfg")
        if not os.path.exists(config):
            with open(config, "w") as f:
                f.write(CONFIG)
        args.append(config)
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        return None, False
    with open(out, newline="") as f:
        rows = [(float(r["time_s"]), r["voiced"] == "1", float(r["pitch_hz"] or 0))
                for r in csv.DictReader(f)]
    os.remove(out)
    return rows, HINT_WORD in done.stderr


def score_truth(voice, rows):
    s = tv.Score()
    for t, v, f in rows:
        s.add(voice.truth(t), v, f)
    return s


def score_reference(rows, reference):
    """GPE and VDE against Praat's f0 at the same times (0: unvoiced)."""
    s = tv.Score()
    for (t, v, f), p in zip(rows, reference):
        s.add(("V", p) if p > 0 else ("U", None), v, f)
    return s


def synthetic_job(item):
    tool, scratch, (seed, kind), rate, label, wav = item
    voice = tv.Voice(seed, "loud", kind)
    rows, hint = run_tool(tool, wav, scratch, None)
    out = {"default": score_truth(voice, rows), "hint": hint}
    for name, extra in ALTERNATIVES:
        if extra(rate) is not None:
            out["defaults " + name] = score_truth(voice, run_tool(tool, wav, scratch, None, extra(rate))[0])
    kind_name = voice.name.split("-")[0]
    _, lowest, highest = {**tv.SPEAKERS, **tv.EXTRA_SPEAKERS}[kind_name]
    hints = {w: [0, 0] for w in ("inside", "at an end", "below", "above")}  # [hints, runs]
    for cell in cells():
        r, cell_hint = run_tool(tool, wav, scratch, cell)
        if r is None:
            continue
        out[cell] = score_truth(voice, r)
        lo, hi = cell[0], cell[1]
        where = ("below" if lowest < lo else "above" if highest > hi else
                 "inside" if lowest >= lo * 1.03 and highest <= hi / 1.03 else "at an end")
        hints[where][0] += cell_hint
        hints[where][1] += 1
    return kind_name, rate, label, out, hints


def make_synthetic(item):
    seed, kind, rate, data_dir = item
    voice = tv.Voice(seed, "loud", kind)
    path = lambda label: os.path.join(data_dir, "%s-%d-%s.wav" % (voice.name, rate, label.replace(" ", "")))
    if not all(os.path.exists(path(c[0])) for c in SYNTH_CONDITIONS):
        voice.write_all(rate, SYNTH_CONDITIONS, path, scratch=data_dir)
    return [((seed, kind), rate, c[0], path(c[0])) for c in SYNTH_CONDITIONS]


def reference_job(item):
    tool, scratch, praat_script, name, wav, floor, ceiling = item
    rows, hint = run_tool(tool, wav, scratch, None)
    reference = tv.run_praat(praat_script, wav, [t for t, _, _ in rows], floor, ceiling)
    out = {"default": score_reference(rows, reference), "hint": hint}
    rate = int(subprocess.run(["soxi", "-r", wav], capture_output=True, text=True).stdout)
    for alt, extra in ALTERNATIVES:
        if extra(rate) is None:
            continue
        r = run_tool(tool, wav, scratch, None, extra(rate))[0]
        out["defaults " + alt] = score_reference(r, tv.run_praat(praat_script, wav, [t for t, _, _ in r],
                                                                 floor, ceiling))
    praat = {(rows[0][0], len(rows)): reference}  # Praat at the frames' times, by the first
    for cell in cells():
        r, _ = run_tool(tool, wav, scratch, cell)
        if r is None:
            continue
        key = (r[0][0], len(r))
        if key not in praat:
            praat[key] = tv.run_praat(praat_script, wav, [t for t, _, _ in r], floor, ceiling)
        out[cell] = score_reference(r, praat[key])
    return name, out


def merged(results):
    total = {}
    for out in results:
        for key, score in out.items():
            if key == "hint":
                continue
            total.setdefault(key, tv.Score()).merge(score)
    return total


def best_cell(total):
    grid = [(s.gpe() + s.vde_pct(), cell) for cell, s in total.items() if isinstance(cell, tuple)]
    return min(grid, key=lambda entry: entry[0])[1]


def table_row(name, total, hints, runs, which="default"):
    d = total[which]
    cell = best_cell(total)
    b = total[cell]
    ok = d.gpe() <= b.gpe() + 0.1 and d.vde_pct() <= b.vde_pct() + 0.5
    return "| %s | %.2f / %.2f | %.2f / %.2f (%s) | %+.2f / %+.2f | %s | %d of %d |" % (
        name, d.gpe(), d.vde_pct(), b.gpe(), b.vde_pct(), cell_name(cell), d.gpe() - b.gpe(),
        d.vde_pct() - b.vde_pct(), "yes" if ok else "NO", hints, runs)


HEADING = ("| voice | defaults GPE / VDE | best cell GPE / VDE | difference | within +0.1 / +0.5 "
           "| out-of-range hints |\n|---|---|---|---|---|---|")


def print_grid(tool, praat_script, scratch, data_dir, paragraph, jobs):
    os.makedirs(data_dir, exist_ok=True)
    with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
        made = [x for xs in pool.map(make_synthetic, [(s, k, r, data_dir) for s, k in SYNTH_VOICES
                                                      for r in SYNTH_RATES]) for x in xs]
        synthetic = list(pool.map(synthetic_job, [(tool, scratch, *m) for m in made]))

        references = []
        for name, extra, floor, ceiling in ESPEAK:
            wav = os.path.join(scratch, "grid-%s.wav" % "".join(c for c in name if c.isalnum()))
            subprocess.run(["espeak-ng", *extra, "-w", wav, paragraph], check=True)
            references.append((tool, scratch, praat_script, "espeak-ng " + name, wav, floor, ceiling))
        alsa = sorted(glob.glob("/usr/share/sounds/alsa/*.wav"))
        alsa = [p for p in alsa if "Noise" not in p]
        if alsa:
            wav = os.path.join(scratch, "grid-alsa.wav")
            subprocess.run(["sox", *alsa, wav], check=True)
            references.append((tool, scratch, praat_script, "ALSA test voice (48 kHz)", wav, 75, 600))
        referenced = list(pool.map(reference_job, references))

    print("The tracked defaults against the best hand-chosen cell of the grid (%d ranges x %d "
          "windows x %d rates); GPE %% / VDE %%\n" % (len(GRID_RANGES), len(GRID_WINDOWS_MS),
                                                      len(GRID_RATES)))
    print("Synthetic voices against their truth (%s Hz; %s):\n" % (
        ", ".join(str(r) for r in SYNTH_RATES), ", ".join(c[0] for c in SYNTH_CONDITIONS)))
    print(HEADING)
    for kind in ("male", "female", "child", "low", "high"):
        outs = [out for k, _, _, out, _ in synthetic if k == kind]
        if outs:
            print(table_row(kind, merged(outs), sum(o["hint"] for o in outs), len(outs)))
    print("\nThe same by rate, each kind's best cell at that rate:\n")
    print(HEADING)
    for kind in ("male", "female", "child", "low", "high"):
        for rate in SYNTH_RATES:
            outs = [out for k, r, _, out, _ in synthetic if k == kind and r == rate]
            if outs:
                print(table_row("%s, %d Hz" % (kind, rate), merged(outs), sum(o["hint"] for o in outs),
                                len(outs)))
    for alt, _ in ALTERNATIVES:
        print("\nThe defaults with %s, by rate:\n" % alt)
        print(HEADING)
        for kind in ("male", "female", "child", "low", "high"):
            for rate in SYNTH_RATES:
                outs = [out for k, r, _, out, _ in synthetic if k == kind and r == rate]
                if outs and "defaults " + alt in outs[0]:
                    print(table_row("%s, %d Hz" % (kind, rate), merged(outs), 0, len(outs),
                                    "defaults " + alt))
    print("\nThe out-of-range hint on the grid's runs (synthetic voices): the voice's whole "
          "range inside the cell's (half a semitone from its ends), at an end, reaching below its "
          "lowest pitch, above its highest; hints / runs\n")
    print("| voice | inside | at an end | below | above |\n|---|---|---|---|---|")
    for kind in ("male", "female", "child", "low", "high"):
        total = {w: [0, 0] for w in ("inside", "at an end", "below", "above")}
        for k, _, _, _, hints in synthetic:
            if k == kind:
                for where, (h, n) in hints.items():
                    total[where][0] += h
                    total[where][1] += n
        print("| %s | %s |" % (kind, " | ".join("%d / %d" % tuple(total[w])
                                                for w in ("inside", "at an end", "below", "above"))))
    print("\nespeak-ng and real speech against Praat To Pitch (ac):\n")
    print(HEADING)
    for name, out in referenced:
        print(table_row(name, merged([out]), int(out["hint"]), 1))
    for alt, _ in ALTERNATIVES:
        print("\nThe defaults with %s:\n" % alt)
        print(HEADING)
        for name, out in referenced:
            if "defaults " + alt in out:
                print(table_row(name, merged([out]), 0, 1, "defaults " + alt))
    print()
