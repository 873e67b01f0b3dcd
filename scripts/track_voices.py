"""Synthetic voices with a known f0 track, for the tracked pitch mode's
measurement (scripts/measure-track-accuracy) and its voicing fit
(scripts/fit-track-voicing).

A voice is a Rosenberg glottal pulse train (differentiated for lip radiation)
through a cascade of four formant resonators, as in scripts/measure-rate-
accuracy, with f0 glides and steps drawn at random within 80..500 Hz in male-,
female- and child-like ranges, separated by hissing noise (fricative-like) and
silences. It is made at 44100 Hz, noise (white, pink or brown) added there,
its power a given ratio below the mean power of the voiced stretches, and
resampled with sox to the analysed rate. Every random number comes from a seed, so
the same seed always makes the same samples.

Frame truth, from the analysis window of a frame (time_s +- 15 ms):
  'V', f0   the whole window lies in one voiced stretch (f0 None when an f0
            step lies in the window)
  'U'       no sample of the window is voiced
  None      anything else (a boundary frame), left out
"""
import math
import os
import struct
import subprocess

import numpy as np
from scipy.signal import lfilter

SYNTH_RATE = 44100
WINDOW_S = 0.030

VOWELS = {
    "a": (730, 1090, 2440, 3400),
    "i": (270, 2290, 3010, 3700),
    "u": (300, 870, 2240, 3300),
    "e": (530, 1840, 2480, 3500),
    "o": (570, 840, 2410, 3300),
}
BANDWIDTHS = (80, 100, 140, 200)
# (formant scale, lowest f0, highest f0) of each kind of speaker
SPEAKERS = {
    "male": (1.0, 80, 220),
    "female": (1.17, 150, 380),
    "child": (1.3, 230, 500),
}
# Voices beyond the method's usual 80..500 Hz, drawn only when asked for by
# kind (scripts/measure-track-accuracy --defaults): a low male voice and a
# high voice (a soprano, a small child).
EXTRA_SPEAKERS = {
    "low": (0.95, 55, 110),
    "high": (1.45, 600, 820),
}


# The fricatives' power below the voiced stretches' mean, in dB: "loud" as in
# speech (2 to 20 dB), or "quiet" (30 to 38 dB) as in scripts/measure-rate-
# accuracy's voices, where a frame's level alone tells most of them.
FRICATIVES = {"loud": (2.0, 20.0), "quiet": (30.0, 38.0)}


def random_voice(seed, fricatives="loud", kind=None):
    """(name, scale, segments) of a voice drawn from seed. The fricatives'
    level is drawn the same way for both kinds and mapped to the kind's range,
    so both kinds of a seed have the same segments, f0 and samples."""
    lo_db, hi_db = FRICATIVES[fricatives]
    def below(u):
        return lo_db + (u - 2.0) * (hi_db - lo_db) / 18.0
    rng = np.random.default_rng(seed)
    if kind is None:
        kind = list(SPEAKERS)[seed % 3]
    scale, lo, hi = {**SPEAKERS, **EXTRA_SPEAKERS}[kind]
    segments = [("sil", float(rng.uniform(0.15, 0.35)))]
    for k in range(int(rng.integers(4, 7))):
        vowel = "aiueo"[int(rng.integers(0, 5))]
        dur = float(rng.uniform(0.4, 1.3))
        points = [(0.0, float(np.exp(rng.uniform(np.log(lo), np.log(hi)))))]
        t = 0.0
        while t < dur:
            t = min(dur, t + float(rng.uniform(0.2, 0.6)))
            f = float(np.exp(rng.uniform(np.log(lo), np.log(hi))))
            if rng.uniform() < 0.25 and t < dur:
                points.append((t, points[-1][1]))  # a step
            points.append((t, f))
        segments.append(("voice", vowel, points))
        gap = rng.uniform()
        # A fricative's power is 2 to 20 dB below the voiced stretches'
        # mean, as loud as in speech: its level alone does not tell it.
        if gap < 0.4:
            segments.append(("fric", float(rng.uniform(0.08, 0.2)), below(float(rng.uniform(2, 20)))))
        elif gap < 0.8:
            segments.append(("sil", float(rng.uniform(0.08, 0.25))))
        else:
            segments.append(("fric", float(rng.uniform(0.05, 0.12)), below(float(rng.uniform(2, 20)))))
            segments.append(("sil", float(rng.uniform(0.05, 0.15))))
    segments.append(("sil", float(rng.uniform(0.15, 0.35))))
    suffix = "" if fricatives == "loud" else "-" + fricatives
    return "%s-%d%s" % (kind, seed, suffix), scale, segments


def f0_at(points, t):
    """f0 at t within a voiced segment; at a step the later value holds."""
    if t <= points[0][0]:
        return points[0][1]
    for (t0, f0), (t1, f1) in zip(points, points[1:]):
        if t0 <= t < t1:
            return math.exp(math.log(f0) + (math.log(f1) - math.log(f0)) * (t - t0) / (t1 - t0))
    return points[-1][1]


def f0_track(points, n, rate):
    t = np.arange(n) / rate
    f = np.empty(n)
    logs = np.log([p[1] for p in points])
    times = [p[0] for p in points]
    f[:] = points[-1][1]
    for (t0, f0), (t1, f1) in zip(points, points[1:]):
        if t1 > t0:
            m = (t >= t0) & (t < t1)
            f[m] = np.exp(np.log(f0) + (np.log(f1) - np.log(f0)) * (t[m] - t0) / (t1 - t0))
    f[t < times[0]] = math.exp(logs[0])
    return f


def rosenberg(phase):
    open_end, close_end = 0.40, 0.56
    out = np.zeros_like(phase)
    a = phase < open_end
    out[a] = 0.5 * (1 - np.cos(np.pi * phase[a] / open_end))
    b = (phase >= open_end) & (phase < close_end)
    out[b] = np.cos(0.5 * np.pi * (phase[b] - open_end) / (close_end - open_end))
    return out


def resonate(x, freq, bw, rate=SYNTH_RATE):
    c = -math.exp(-2 * math.pi * bw / rate)
    b = 2 * math.exp(-math.pi * bw / rate) * math.cos(2 * math.pi * freq / rate)
    a = 1 - b - c
    return lfilter([a], [1, -b, -c], x)


def synthesise(scale, segments, seed):
    """(samples at 44100 Hz, voiced stretches [(t0, t1, points)], step times)."""
    rng = np.random.default_rng(10_000 + seed)
    parts, stretches, steps = [], [], []
    fric = []  # (part, dB below the voiced power)
    ramp = int(0.010 * SYNTH_RATE)
    start = 0
    for seg in segments:
        if seg[0] == "sil":
            y = np.zeros(int(seg[1] * SYNTH_RATE))
        elif seg[0] == "fric":
            n = int(seg[1] * SYNTH_RATE)
            x = rng.normal(0, 1, n)
            d = np.diff(np.concatenate([[0.0], x]))
            y = resonate(d, 4500, 2000)
            y /= math.sqrt(np.mean(y * y))
            i = np.arange(n)
            y *= np.minimum(1.0, np.minimum(i / ramp, (n - 1 - i) / ramp))
            fric.append((len(parts), seg[2] if len(seg) > 2 else None))
        else:
            _, vowel, points = seg
            n = int(points[-1][0] * SYNTH_RATE)
            f = f0_track(points, n, SYNTH_RATE)
            phase = np.cumsum(f / SYNTH_RATE)
            phase -= np.floor(phase)
            flow = rosenberg(phase)
            x = np.diff(np.concatenate([[0.0], flow])) * 40
            for fr, bw in zip(VOWELS[vowel], BANDWIDTHS):
                x = resonate(x, fr * scale, bw * scale)
            i = np.arange(n)
            y = x * np.minimum(1.0, np.minimum(i / ramp, (n - 1 - i) / ramp))
            t0 = start / SYNTH_RATE
            stretches.append((t0, t0 + n / SYNTH_RATE, points))
            steps += [t0 + p[0] for p, q in zip(points, points[1:]) if p[0] == q[0]]
        parts.append(y)
        start += len(y)
    voiced = np.concatenate([parts[i] for i, seg in enumerate(segments) if seg[0] == "voice"])
    voiced_rms = math.sqrt(np.mean(voiced * voiced))
    for i, below_db in fric:
        parts[i] *= voiced_rms * 10 ** (-(below_db if below_db is not None else 26) / 20)
    return np.concatenate(parts), stretches, steps


def write_wav(path, samples, rate):
    data = np.asarray(samples, dtype="<i2").tobytes()
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE",
                         b"fmt ", 16, 1, 1, rate, rate * 2, 2, 16, b"data", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def resample(samples, rate, scratch, tag):
    """samples (float, 44100 Hz) at rate through sox rate -h, as float."""
    if rate == SYNTH_RATE:
        return samples.copy()
    # sox clips floats beyond 1: scaled to a peak of 0.5 on the way through.
    peak = float(np.max(np.abs(samples))) or 1.0
    samples = samples * (0.5 / peak)
    src = os.path.join(scratch, tag + "-src.f32")
    dst = os.path.join(scratch, tag + "-dst.f32")
    samples.astype("<f4").tofile(src)
    subprocess.run(["sox", "-D", "-t", "f32", "-r", str(SYNTH_RATE), "-c", "1", src,
                    "-t", "f32", dst, "rate", "-h", str(rate)], check=True)
    out = np.fromfile(dst, dtype="<f4").astype(float) * (peak / 0.5)
    os.remove(src)
    os.remove(dst)
    return out


# A room: the direct sound and a tail of noise decaying by 60 dB in
# ROOM_RT60_S, as loud as the direct sound, from 3 ms on. The voice's tails in
# it are not voiced: the truth stays the source's.
ROOM_RT60_S = 0.4


def reverberate(x, seed, rate):
    from scipy.signal import fftconvolve
    rng = np.random.default_rng(30_000 + seed)
    n = int(ROOM_RT60_S * rate)
    t = np.arange(n) / rate
    tail = rng.standard_normal(n) * np.exp(-6.9078 * t / ROOM_RT60_S)
    tail[: int(0.003 * rate)] = 0.0
    tail /= math.sqrt(np.sum(tail ** 2))
    h = tail
    h[0] = 1.0
    return fftconvolve(x, h)[: len(x)]


# Rooms and channels made by sox at 44100 Hz: its reverb at two strengths
# (reverberance 50 and 90, the wet sound as loud as the dry), and the
# telephone band (300 to 3400 Hz), which takes most male voices' fundamental
# away. The truth stays the source's: a room's tails are not voiced.
SOX_EFFECTS = {
    "reverb50": ["reverb", "50"],
    "reverb90": ["reverb", "90"],
    "telephone": ["sinc", "300-3400"],
}


def sox_effect(samples, effect, scratch, tag):
    """samples (float, 44100 Hz) through a sox effect, the same length."""
    peak = float(np.max(np.abs(samples))) or 1.0
    src = os.path.join(scratch, tag + "-fx-src.f32")
    dst = os.path.join(scratch, tag + "-fx-dst.f32")
    (samples * (0.25 / peak)).astype("<f4").tofile(src)
    subprocess.run(["sox", "-D", "-t", "f32", "-r", str(SYNTH_RATE), "-c", "1", src,
                    "-t", "f32", dst, *effect], check=True)
    out = np.fromfile(dst, dtype="<f4").astype(float) * (peak / 0.25)
    os.remove(src)
    os.remove(dst)
    out = out[: len(samples)]
    return np.concatenate([out, np.zeros(len(samples) - len(out))])


def coloured_noise(n, colour, rng, rate):
    """Unit-power noise: white, pink (1/f power) or brown (1/f^2)."""
    white = rng.normal(0, 1, n)
    if colour == "white":
        return white
    spectrum = np.fft.rfft(white)
    f = np.fft.rfftfreq(n, 1.0 / rate)
    f = np.maximum(f, 20.0)
    spectrum *= f ** (-0.5 if colour == "pink" else -1.0)
    out = np.fft.irfft(spectrum, n)
    return out / math.sqrt(np.mean(out * out))


def layout(segments):
    """(voiced stretches [(t0, t1, points)], step times, duration) of the
    segments, as synthesise lays them out."""
    stretches, steps, start = [], [], 0
    for seg in segments:
        if seg[0] in ("sil", "fric"):
            start += int(seg[1] * SYNTH_RATE)
        else:
            points = seg[2]
            n = int(points[-1][0] * SYNTH_RATE)
            t0 = start / SYNTH_RATE
            stretches.append((t0, t0 + n / SYNTH_RATE, points))
            steps += [t0 + p[0] for p, q in zip(points, points[1:]) if p[0] == q[0]]
            start += n
    return stretches, steps, start / SYNTH_RATE


class Voice:
    def __init__(self, seed, fricatives="loud", kind=None):
        self.seed = seed
        self.fricatives = fricatives
        self.name, self.scale, self.segments = random_voice(seed, fricatives, kind)
        self.stretches, self.steps, self.duration = layout(self.segments)

    def voiced_power(self, samples, rate):
        parts = [samples[int(t0 * rate):int(t1 * rate)] for t0, t1, _ in self.stretches]
        v = np.concatenate(parts)
        return float(np.mean(v * v))

    def write_all(self, rate, conditions, path_of, scratch="/tmp"):
        """The voice at rate for each condition (label, snr_db or None, colour)
        as a 16-bit WAV at path_of(label), at one gain: the clean voice's peak
        at 16000. As in scripts/measure-rate-accuracy, the noise is added at
        44100 Hz before the resampling, its power the voiced stretches' mean
        power there over the SNR (so that the band kept at the analysed rate
        holds the part of the noise that falls in it)."""
        clean, _, _ = synthesise(self.scale, self.segments, self.seed)
        power = self.voiced_power(clean, SYNTH_RATE)
        tag = "%s-%d-%d" % (self.name, rate, os.getpid())
        x = resample(clean, rate, scratch, tag)
        gain = 16000 / np.max(np.abs(x))
        for label, snr_db, colour in conditions:
            y = x
            if colour == "room":
                y = resample(reverberate(clean, self.seed, SYNTH_RATE), rate, scratch, tag)
            elif colour in SOX_EFFECTS:
                y = resample(sox_effect(clean, SOX_EFFECTS[colour], scratch, tag), rate, scratch, tag)
            elif snr_db is not None:
                rng = np.random.default_rng(20_000 + 97 * self.seed + int(snr_db) +
                                            {"white": 0, "pink": 1000, "brown": 2000}[colour])
                sigma = math.sqrt(power / 10 ** (snr_db / 10))
                noisy = clean + sigma * coloured_noise(len(clean), colour, rng, SYNTH_RATE)
                y = resample(noisy, rate, scratch, tag)
            q = np.clip(np.round(y * gain), -32768, 32767).astype(np.int16)
            write_wav(path_of(label), q, rate)

    def truth(self, time_s):
        lo, hi = time_s - WINDOW_S / 2, time_s + WINDOW_S / 2
        if hi > self.duration or lo < 0:
            return None
        for t0, t1, points in self.stretches:
            if t0 <= lo and hi <= t1:
                has_step = any(lo <= s <= hi for s in self.steps)
                return ("V", None if has_step else f0_at(points, time_s - t0))
            if lo < t1 and t0 < hi:
                return None
        return ("U", None)


# (label, SNR in dB or None, noise colour)
CONDITIONS = [("clean", None, "white")] + [
    ("%d dB %s" % (snr, colour), snr, colour)
    for colour in ("white", "pink", "brown") for snr in (20, 10, 5)] + [
    ("reverberant", None, "room"), ("reverb 50", None, "reverb50"), ("reverb 90", None, "reverb90"),
    ("telephone", None, "telephone")]
RATES = (16000, 22050)
TRAIN_SEEDS = tuple(range(1, 13))
HELD_OUT_SEEDS = tuple(range(101, 113))


def wav_path(data_dir, voice_name, rate, label):
    return os.path.join(data_dir, "%s-%d-%s.wav" % (voice_name, rate, label.replace(" ", "")))


def _make(args):
    seed, rate, data_dir, fricatives = args
    v = Voice(seed, fricatives)
    paths = [wav_path(data_dir, v.name, rate, c[0]) for c in CONDITIONS]
    if not all(os.path.exists(p) for p in paths):
        v.write_all(rate, CONDITIONS, lambda label: wav_path(data_dir, v.name, rate, label),
                    scratch=data_dir)
    return seed


def make_dataset(seeds, data_dir, jobs, fricatives="loud"):
    """Writes the WAVs of the seeds' voices (all rates and conditions) into
    data_dir unless there already; returns [(voice, rate, label, path)]."""
    import concurrent.futures
    os.makedirs(data_dir, exist_ok=True)
    with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
        list(pool.map(_make, [(s, r, data_dir, fricatives) for s in seeds for r in RATES]))
    out = []
    for s in seeds:
        v = Voice(s, fricatives)
        for r in RATES:
            for c in CONDITIONS:
                out.append((v, r, c[0], wav_path(data_dir, v.name, r, c[0])))
    return out


def run_probe(probe, wav, extra=()):
    import csv, io
    text = subprocess.run([probe, *extra, wav], check=True, capture_output=True, text=True).stdout
    return list(csv.DictReader(io.StringIO(text)))


PRAAT_SCRIPT = """form Pitch at frame times
    sentence wav
    sentence out
    real floor 75
    real ceiling 500
    real first 0
    real step 0.01
    integer count 1
    word method ac
endform
sound = Read from file: wav$
if method$ = "cc"
    pitch = To Pitch (cc): 0.01, floor, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, ceiling
else
    pitch = To Pitch (ac): 0.01, floor, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, ceiling
endif
text$ = ""
for i from 0 to count - 1
    t = first + i * step
    f = Get value at time: t, "Hertz", "linear"
    if f = undefined
        f = 0
    endif
    text$ = text$ + fixed$ (f, 4) + newline$
endfor
writeFile: out$, text$
"""


def run_praat(script, wav, times, floor=75, ceiling=500, method="ac"):
    """Praat's f0 (0: unvoiced) at the given evenly spaced times, by To Pitch
    (ac) or (cc) with their standard settings."""
    wav = os.path.abspath(wav)
    out = wav + ".praat-%s.txt" % method
    step = times[1] - times[0] if len(times) > 1 else 0.01
    subprocess.run(["praat", "--run", script, wav, out, str(floor), str(ceiling),
                    repr(times[0]), repr(step), str(len(times)), method],
                   check=True, capture_output=True)
    with open(out) as f:
        values = [float(line) for line in f if line.strip()]
    os.remove(out)
    return values


def _read_wav16(path):
    """(samples as int16, rate) of a 16-bit PCM mono WAV."""
    import wave
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1, path
        rate = w.getframerate()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return data, rate


def run_rapt(wav, times, floor=75, ceiling=500):
    """RAPT's f0 (0: unvoiced) at the given times: SPTK's pitch -a 0 with
    a 5 ms shift, its frame i centred at sample i * shift, read by linear
    interpolation between its frames (the nearest frame's where either is
    unvoiced)."""
    samples, rate = _read_wav16(wav)
    shift = max(1, int(round(0.005 * rate)))
    raw = samples.astype("<f4").tobytes()
    text = subprocess.run(["sptk", "pitch", "-a", "0", "-s", "%g" % (rate / 1000.0), "-p", str(shift),
                           "-L", str(floor), "-H", str(ceiling), "-o", "1"],
                          input=raw, check=True, capture_output=True).stdout
    f0 = np.frombuffer(text, dtype="<f4").astype(float)
    out = []
    for t in times:
        x = t * rate / shift
        i = int(math.floor(x))
        if i < 0 or i + 1 >= len(f0):
            out.append(0.0)
            continue
        a, b = f0[i], f0[i + 1]
        if a <= 0 or b <= 0:
            out.append(float(a if x - i < 0.5 else b))
        else:
            out.append(float(a + (b - a) * (x - i)))
    return out


# Real speech: the recordings of Debian's codec2-examples (talkers at
# 8000 Hz, one recording of two talkers at 16000 Hz, one of a voice over a
# noisy radio channel) and alsa-utils' test voice (48000 Hz, made 16000 Hz by
# sox: canonical 16-bit WAVs). The voicing score is fitted on the first group
# too, with Praat To Pitch (ac)'s decisions as labels; the second is only
# measured. (codec2's david4 and vk2tpm_004 are modem and noise recordings,
# not speech.)
REAL_TUNING = ["codec2/wav/hts1a.wav", "codec2/wav/forig.wav", "codec2/wav/mmt1.wav",
               "codec2/wav/big_dog.wav", "codec2/wav/vk5qi.wav"]
REAL_HELD_OUT = ["codec2/wav/hts2a.wav", "codec2/wav/morig.wav", "codec2/wav/cross.wav",
                 "codec2/wav/ve9qrp.wav", "codec2/raw/speech_orig_16k.wav",
                 "sounds/alsa/Front_Center.wav", "sounds/alsa/Rear_Right.wav"]


def real_wav(name, directory):
    """The recording /usr/share/NAME as a mono 16-bit WAV in directory (at
    16000 Hz when it is above 22050 Hz), without dither."""
    src = os.path.join("/usr/share", name)
    wav = os.path.join(directory, "real-" + name.replace("/", "_"))
    rate = int(subprocess.run(["soxi", "-r", src], check=True, capture_output=True,
                              text=True).stdout)
    subprocess.run(["sox", "-D", src, "-b", "16", "-e", "signed-integer", wav, "remix", "1",
                    *(["rate", "-h", "16000"] if rate > 22050 else [])], check=True)
    return wav


def centre_voiced(voice, time_s):
    """Whether the middle of the frame at time_s lies in a voiced stretch:
    the label of a boundary frame (part of its window voiced) in the
    voicing fit, as Praat and listeners judge such frames."""
    return any(t0 <= time_s < t1 for t0, t1, _ in voice.stretches)


class Score:
    """GPE, VDE and fine error of one method over frames against a voice's
    truth."""

    def __init__(self):
        self.gross = self.pitched = self.vde = self.frames = 0
        self.cents = 0.0
        self.fine = 0

    def add(self, truth, voiced, f0):
        if truth is None:
            return
        self.frames += 1
        if truth[0] == "V":
            if not voiced:
                self.vde += 1
            elif truth[1] is not None:
                self.pitched += 1
                if abs(f0 - truth[1]) > 0.2 * truth[1]:
                    self.gross += 1
                else:
                    self.fine += 1
                    self.cents += abs(1200 * math.log2(f0 / truth[1]))
        elif voiced:
            self.vde += 1

    def merge(self, other):
        for k in ("gross", "pitched", "vde", "frames", "cents", "fine"):
            setattr(self, k, getattr(self, k) + getattr(other, k))
        return self

    def gpe(self):
        return 100.0 * self.gross / max(self.pitched, 1)

    def vde_pct(self):
        return 100.0 * self.vde / max(self.frames, 1)

    def fine_cents(self):
        return self.cents / max(self.fine, 1)
