"""Pitch contours of speech recordings with vocalyse, from Python.

The same analysis as the command-line tool, run in this process on a file or
on samples already in memory::

    import vocalyse
    frames = vocalyse.analyse("speech.wav", min_pitch=120, max_pitch=400,
                              frame_ms=10, window_ms=30)
    frames.plot(x="time_s", y="pitch_hz")

Functions: analyse (a file), analyse_samples (a numpy array), read_conditions
(a condition file as a dict). Each result is a pandas DataFrame with the
columns of the tool's --csv table, or a dict of numpy arrays when pandas is
not installed. Faults of the run raise vocalyse.Error; hints of a run that
succeeded are issued as warnings of the category vocalyse.Hint.

The analysis releases the GIL: threads analyse several recordings at once.
"""

import operator
import os
import warnings

import numpy as np

from . import _vocalyse

try:
    import pandas as _pandas
except ImportError:  # the results are numpy arrays then
    _pandas = None

__all__ = ["analyse", "analyse_samples", "read_conditions", "Error", "Hint", "COLUMNS",
           "CONDITIONS"]
__version__ = _vocalyse.version

# The columns of a result, in the order of the --csv table.
COLUMNS = ("frame", "time_s", "amplitude", "analysed", "voiced", "pitch_hz", "c_max", "k1")

# The value lines of a condition file by name, in their order:
# (name, kind, unit, required, default). kind is "text", "whole" or "real".
_CONDITION_LINES = tuple(tuple(line) for line in _vocalyse.condition_lines)
CONDITIONS = tuple(line[0] for line in _CONDITION_LINES if line[1] != "text")

# The name hints give to conditions that are not read from a file.
_GIVEN_CONDITIONS = "the conditions"
# What the free-text line holds in a condition text made from keywords.
_FREE_TEXT = "conditions given to vocalyse.analyse"


class Error(RuntimeError):
    """A fault that ended a run of vocalyse.

    Attributes:
        message: the tool's message exactly as it would print it on standard
            output (for example "** Illegal file data #2 **");
        status: the exit status the tool would end with (1 for most faults,
            0 for a WAV format it does not analyse, 255 for the screen);
        hints: the lines the run wrote to its diagnostics (standard error for
            the tool) before it ended: why, and what to do instead.

    str() gives the message followed by the hints, one per line.
    """

    def __init__(self, message, status, hints=()):
        self.message = message
        self.status = status
        self.hints = list(hints)
        super().__init__(message, status, self.hints)

    def __str__(self):
        return "\n".join([self.message.strip()] + self.hints)


class Hint(UserWarning):
    """A hint of a run that ended normally (what the tool writes to standard
    error): a value read other than it was written, a file that holds more
    than its header says. Filter with the warnings module."""


def _hint_lines(text):
    return [line for line in text.split("\n") if line]


def _finish(result):
    """The payload of a call of the extension, or its fault as Error."""
    hints = _hint_lines(result["hints"])
    if result["fault"] is not None:
        message, status = result["fault"]
        raise Error(message, status, hints)
    for hint in hints:
        warnings.warn(hint[len("Hint: "):] if hint.startswith("Hint: ") else hint, Hint,
                      stacklevel=3)
    return result, hints


# Whole numbers beyond every range are passed on as this, to be refused there.
_FAR = 1 << 40


def _whole(name, value):
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a whole number, not a bool")
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    try:
        return max(-_FAR, min(_FAR, operator.index(value)))
    except TypeError:
        raise TypeError(f"{name} must be a whole number, not {value!r}") from None


def _real(name, value):
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a number, not a bool")
    try:
        return float(value)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number, not {value!r}") from None


def _condition_text(values):
    """A condition file's text with the values given by name, the optional
    lines up to the last one given (those before it at their defaults)."""
    given = [i for i, line in enumerate(_CONDITION_LINES) if values.get(line[0]) is not None]
    last = max(given, default=0)
    lines = []
    for i, (name, kind, unit, required, default) in enumerate(_CONDITION_LINES):
        if kind == "text":
            lines.append(_FREE_TEXT)
            continue
        if i > last and not required:
            break
        value = values.get(name)
        if value is None:
            if required:
                raise TypeError(f"missing condition {name} ({unit}): give it as a keyword, "
                                "or a condition file as conditions")
            value = default
        if kind == "whole":
            text = str(_whole(name, value))
        else:
            text = repr(_real(name, value))
        lines.append(f"{name} = {text}")
    return "\n".join(lines) + "\n"


def _conditions_spec(conditions, keywords):
    """What the extension reads the conditions from: a file, or a text made
    from a dict and keywords (the keywords win)."""
    if conditions is None and not keywords:
        # As the tool: the condition file vocset.cfg of the current folder.
        return {"file": "vocset.cfg"}
    values = {}
    if isinstance(conditions, (str, bytes, os.PathLike)):
        if not keywords:
            return {"file": os.fsencode(conditions)}
        values.update(read_conditions(conditions))
    elif conditions is not None:
        values.update(conditions)
    values.update(keywords)
    unknown = sorted(set(values) - {line[0] for line in _CONDITION_LINES})
    if unknown:
        raise TypeError(f"unknown condition {', '.join(unknown)}: the conditions are "
                        f"{', '.join(CONDITIONS)}")
    return {"text": _condition_text(values), "name": _GIVEN_CONDITIONS}


# The options of a run besides the conditions (the tool's options of the same
# names), on a file and on samples.
_FILE_OPTIONS = ("rate", "channel", "convert", "use_voiced_threshold", "jobs")
_SAMPLE_OPTIONS = ("use_voiced_threshold", "jobs")


def _split_options(keywords, allowed, function):
    options = {}
    conditions = {}
    for name, value in keywords.items():
        if name in allowed:
            options[name] = value
        elif name in CONDITIONS or name == "text":
            conditions[name] = value
        else:
            raise TypeError(f"{function}() got an unexpected keyword argument {name!r}; the options "
                            f"are {', '.join(allowed)}, the conditions {', '.join(CONDITIONS)}")
    for name in ("rate", "channel", "jobs"):
        if options.get(name) is not None:
            options[name] = _whole(name, options[name])
    for name in ("convert", "use_voiced_threshold"):
        if name in options:
            options[name] = bool(options[name])
    return options, conditions


def _frames(result, hints):
    columns = result["columns"]
    attrs = dict(result["settings"])
    attrs["hints"] = hints
    if _pandas is None:
        frames = _Columns((name, columns[name]) for name in COLUMNS)
        frames.attrs = attrs
        return frames
    data = dict(columns)
    data["voiced"] = _pandas.arrays.BooleanArray(columns["voiced"], ~columns["analysed"])
    frames = _pandas.DataFrame({name: data[name] for name in COLUMNS}, copy=False)
    frames.attrs.update(attrs)
    return frames


class _Columns(dict):
    """The columns of a result as numpy arrays, by name (without pandas);
    attrs holds the run's settings and hints."""

    attrs = {}


_RESULT_DOC = """
    Conditions (the value lines of a condition file, by name; see
    vocalyse.CONDITIONS):
        min_pitch            lowest pitch looked for, Hz, 80 to 500 (required)
        max_pitch            highest pitch looked for, Hz, above min_pitch, to
                             500 (required)
        frame_ms             frame length, ms: 10 to 661 samples at the rate
                             (required)
        window_ms            window length, ms: 80 to 1323 samples, not
                             shorter than the frame (required)
        pixels_per_frame     pixels of the pages per frame, 1 to 10 (2)
        voiced_threshold     the limit on c_max + k1 / 2 with
                             use_voiced_threshold, 0 to 1.5 (0.8)
        amplitude_threshold  frames whose amplitude is at most this are not
                             analysed, 0 to 32767 (0)
        lpc_order            order of the linear prediction, 0 to 14 (10)
    Durations are converted to samples at the recording's rate as the tool
    converts them. conditions may be a condition file's path (read by the run
    itself, as the tool reads it), or a dict of the values above (for
    instance from read_conditions); keywords override the dict or the file.
    With neither, the run reads vocset.cfg in the current folder, as the tool
    does. Values out of range raise Error with the tool's message and hints.

    Result: a pandas DataFrame, one row per processed frame, with the columns
    of the tool's --csv table (numpy arrays in a dict when pandas is absent):
        frame      int32    frame number, from 1
        time_s     float64  centre of the analysed window, seconds:
                            ((frame + lead_frames) * frame_length -
                            window_length / 2) / sample_rate (the CSV writes
                            it with six decimals)
        amplitude  int32    root-mean-square of the newest frame's samples,
                            rounded (32768 for a full-scale frame)
        analysed   bool     amplitude above amplitude_threshold
        voiced     boolean  the voicing decision, c_max + k1 / 2 at least
                            0.8 (or voiced_threshold); <NA> for a frame
                            not analysed (without pandas: bool, False there)
        pitch_hz   float64  pitch, Hz (whole numbers); NaN for a frame not
                            analysed or judged unvoiced
        c_max      float32  height of the peak of the normalised residual
                            autocorrelation (no unit); NaN when not analysed
        k1         float32  first reflection coefficient (no unit); NaN when
                            not analysed
    Where the CSV leaves a field empty the result has NaN or <NA>; every
    other value is the one the CSV writes (c_max and k1 at single precision,
    which its nine digits give back exactly).
    attrs holds the run's settings: sample_rate (Hz), sample_count,
    frame_length and window_length (samples), lead_frames, frame_count,
    peak_amplitude, the conditions as the run took them (min_pitch, max_pitch,
    pixels_per_frame, voiced_threshold, amplitude_threshold, lpc_order),
    use_voiced_threshold, and hints (the run's hints, also issued as
    warnings of the category vocalyse.Hint).

    Raises vocalyse.Error (a RuntimeError) with the tool's message, exit
    status and hints when the run fails; TypeError for an unknown keyword
    or a value of the wrong type; KeyboardInterrupt when Ctrl-C stops the
    analysis (on the main thread).

    The GIL is released during the analysis: threads may analyse several
    recordings at once. Nothing is printed.
"""


def analyse(path, conditions=None, *, rate=None, channel=None, convert=False,
            use_voiced_threshold=False, jobs=None, **condition_values):
    """Analyses the recording at path, as `vocalyse --csv` would.

    Arguments:
        path                  the recording: a 16-bit mono PCM WAV file with
                              the canonical 44-byte header, or with convert
                              (or channel or rate) any file libsndfile decodes
                              (str or os.PathLike; "-" is a file of that name,
                              not standard input)
        conditions            a condition file's path, or a dict of conditions
                              by name (see below); None: keywords alone, or
                              vocset.cfg
        rate                  resample to this rate, Hz, 8000 to 96000, with
                              libsoxr (implies convert); None: the file's own
        channel               take this channel (from 1) instead of the
                              average of all (implies convert)
        convert               read the file through libsndfile: any WAV
                              layout or encoding, AIFF, FLAC, Ogg, MP3; the
                              samples rounded to 16 bits (to nearest, halves
                              away from zero, clipped)
        use_voiced_threshold  decide voicing with voiced_threshold instead of
                              the fixed limit 0.8
        jobs                  threads of this analysis, 1 to 1024; None: one
                              per processor (give 1 when many recordings run
                              at once, in threads or processes)
        **condition_values    conditions by name (below)
    """
    options, keywords = _split_options(
        dict(condition_values, rate=rate, channel=channel, convert=convert,
             use_voiced_threshold=use_voiced_threshold, jobs=jobs),
        _FILE_OPTIONS, "analyse")
    spec = _conditions_spec(conditions, keywords)
    path = os.fsencode(path)
    if path == b"-":
        path = b"./-"
    result, hints = _finish(_vocalyse.run_file(path, spec, options))
    return _frames(result, hints)


def pcm16(samples):
    """Samples as 16-bit words by the tool's rule: int16 as they are; floats
    (normalised, -1 to 1) scaled by 32768, rounded to nearest with halves
    away from zero and clipped to -32768..32767 (NaN gives 0), as the tool's
    libsndfile reader converts a float recording."""
    samples = np.asarray(samples)
    if samples.dtype == np.int16:
        return samples
    if samples.dtype.kind == "f":
        if samples.dtype not in (np.float32, np.float64):
            samples = samples.astype(np.float64)
        shape = samples.shape
        words = _vocalyse.pcm16(np.ascontiguousarray(samples).reshape(-1))
        return words.reshape(shape)
    raise TypeError(f"samples must be int16 or floating point (-1 to 1), not {samples.dtype}")


def analyse_samples(samples, rate, conditions=None, *, use_voiced_threshold=False, jobs=None,
                    **condition_values):
    """Analyses samples in memory: the same results as analyse() on a 16-bit
    mono WAV file holding these samples at this rate.

    Arguments:
        samples               a 1-D numpy array (or anything numpy.asarray
                              takes): int16, used in place without a copy;
                              or floating point, -1 to 1, converted to int16
                              by the tool's rule (see vocalyse.pcm16)
        rate                  the samples' rate, Hz (a whole number above 0;
                              the conditions' durations are converted at it)
        conditions            a condition file's path, or a dict of conditions
                              by name (see below); None: keywords alone, or
                              vocset.cfg
        use_voiced_threshold  decide voicing with voiced_threshold instead of
                              the fixed limit 0.8
        jobs                  threads of this analysis, 1 to 1024; None: one
                              per processor
        **condition_values    conditions by name (below)
    """
    options, keywords = _split_options(
        dict(condition_values, use_voiced_threshold=use_voiced_threshold, jobs=jobs),
        _SAMPLE_OPTIONS, "analyse_samples")
    spec = _conditions_spec(conditions, keywords)
    words = pcm16(samples)
    if words.ndim != 1:
        raise ValueError(f"samples must be a 1-D array (one channel), not of shape {words.shape}")
    result, hints = _finish(_vocalyse.run_samples(np.ascontiguousarray(words), _whole("rate", rate),
                                                  spec, options))
    return _frames(result, hints)


if analyse.__doc__ is not None:  # python -OO drops the docstrings
    analyse.__doc__ += _RESULT_DOC
    analyse_samples.__doc__ += _RESULT_DOC


def read_conditions(path, rate=None):
    """The values of a condition file by name, as written: a dict of
    text (line 1, free text), min_pitch, max_pitch (Hz), frame_ms,
    window_ms (ms), pixels_per_frame, voiced_threshold, amplitude_threshold
    and lpc_order; an optional line the file does not have gets its default.

    The file is checked as a run would read it: at rate (Hz) when given,
    otherwise against every rate (a file that no recording could be analysed
    with raises Error). The dict can be passed back as conditions, changed or
    not.
    """
    rate = None if rate is None else _whole("rate", rate)
    result, _ = _finish(_vocalyse.read_conditions(os.fsencode(path), rate))
    return dict(result["values"])
