"""Pitch contours of speech recordings with vocalyse, from Python.

The same analysis as the command-line tool, run in this process on a file or
on samples already in memory. With no conditions named, every setting has
its default (``vocalyse.DEFAULTS``) and the pitch is tracked::

    import vocalyse
    frames = vocalyse.analyse("speech.wav")
    frames.plot(x="time_s", y="pitch_hz")

Functions
---------
analyse
    A recording file: one row per frame, as a pandas DataFrame with the
    columns of the tool's ``--csv`` table.
analyse_samples
    The same for a numpy array of samples.
contour
    ``(f0, voiced, voicing_probability, times)`` as numpy arrays, in the
    shape ``librosa.pyin`` gives them.
summary
    A recording's figures, as the batch's ``summary.csv`` gives them.
intervals
    The pitch of the labelled intervals of a Praat TextGrid.
read_conditions
    A condition file as a dict.
pcm16
    Samples as the 16-bit words the analysis reads.

Faults raise subclasses of ``vocalyse.Error`` that are also the built-in
exception that fits (``FileNotFoundError``, ``ValueError``, ...); the hints
of a run that succeeded are issued as warnings of the category
``vocalyse.Hint``. The analysis releases the GIL: threads analyse several
recordings at once.
"""

import math
import operator
import os
import re
import types
import typing
import warnings

import numpy as np
import pandas as pd

from . import _vocalyse
from ._errors import ARRAY_NAME as _ARRAY_NAME
from ._errors import (Error, FormatError, Hint, InvalidValueError, IsAFolderError, NotFoundError,
                      PermissionDeniedError)
from ._errors import python_hint as _python_hint
from ._errors import raised as _raised

__all__ = [
    "analyse", "analyse_samples", "contour", "summary", "intervals", "read_conditions", "pcm16",
    "Contour", "Error", "NotFoundError", "PermissionDeniedError", "IsAFolderError",
    "InvalidValueError", "FormatError", "Hint", "DEFAULTS", "COLUMNS", "TRACKED_COLUMNS",
    "INTERVAL_COLUMNS", "SUMMARY_COLUMNS", "CONDITIONS", "__version__",
]
__version__ = _vocalyse.version

# The columns of a result, in the order of the --csv table; a tracked run
# (the default) adds the table's last column, voicing_probability.
COLUMNS = ("frame", "time_s", "amplitude", "analysed", "voiced", "pitch_hz", "c_max", "k1")
TRACKED_COLUMNS = COLUMNS + ("voicing_probability",)
# The columns of intervals(), in the order of the --intervals table; when
# min_pitch, max_pitch or auto_range set the pitch range, range_min_hz and
# range_max_hz follow.
INTERVAL_COLUMNS = ("tier", "index", "label", "start_s", "end_s", "frames", "voiced",
                    "pitch_median_hz", "pitch_mean_hz", "pitch_sd_hz", "pitch_min_hz",
                    "pitch_max_hz", "pitch_sd_semitones", "slope_semitones_per_s")
_RANGE_COLUMNS = ("range_min_hz", "range_max_hz")
# The figures of summary(), as the batch's summary.csv names them.
SUMMARY_COLUMNS = tuple(_vocalyse.summary_heading.strip().split(",")[3:])

# The value lines of a condition file by keyword, in their order, from the
# tool's own table: (keyword, kind, unit, required, default, lowest,
# highest). kind is "text", "whole" or "real" (a duration is a real number
# of ms); lowest and highest bound a whole or real value (None otherwise).
_CONDITION_LINES = tuple(tuple(line) for line in _vocalyse.condition_lines)
_LINE_OF = {line[0]: line for line in _CONDITION_LINES}
CONDITIONS = tuple(line[0] for line in _CONDITION_LINES if line[1] != "text")
# The lines that set only how the pages are drawn, not the analysis: no
# keyword of the functions here (a dict of conditions may hold them).
_DRAWING_LINES = ("pixels_per_frame",)
# The lines of the pitch range, which min_pitch and max_pitch as keywords
# override as the options --min-pitch and --max-pitch do.
_RANGE_LINES = ("min_pitch", "max_pitch")


# The defaults of a run that names no conditions, by keyword: the tracked
# defaults of the command line (its table, run/conditions/tracked_defaults.h):
# the frame and the window in ms, value lines 6 to 9, and the range found in
# the voice (auto_range). The rate is the recording's own where the window
# fits it, else it is resampled (_vocalyse.tracked_analysis_rate).
DEFAULTS = types.MappingProxyType(dict(_vocalyse.tracked_defaults))


class _DefaultFloat(float):
    """A keyword's default as the signature shows it: a float that is the
    default value, told apart from the same value given."""

    __slots__ = ()

    def __repr__(self):
        return float.__repr__(self)


class _DefaultInt(int):
    __slots__ = ()

    def __repr__(self):
        return int.__repr__(self)


def _shown_default(name):
    value = DEFAULTS[name]
    return _DefaultInt(value) if isinstance(value, int) else _DefaultFloat(value)


def _is_default(value):
    return type(value) in (_DefaultFloat, _DefaultInt)


_FRAME_MS = _shown_default("frame_ms")
_WINDOW_MS = _shown_default("window_ms")
_VOICED_THRESHOLD = _shown_default("voiced_threshold")
_AMPLITUDE_THRESHOLD = _shown_default("amplitude_threshold")
_LPC_ORDER = _shown_default("lpc_order")

# The name hints give to conditions made from keywords and defaults.
_GIVEN_CONDITIONS = "the conditions"
# What the free-text line holds in a condition text made from keywords.
_FREE_TEXT = "conditions given to vocalyse"


# The command line's hint that a vocset.cfg in the folder is not read under
# --track: the module reads no file it is not given, and says so in its
# documentation instead.
_UNREAD_DEFAULT_FILE = re.compile(r"Hint: vocset\.cfg here is not read: ")


def _finish(result, call, file):
    """The payload of a call of the extension, or its fault raised."""
    hints = [line for line in result["hints"].split("\n") if line]
    if result["fault"] is not None:
        message, status = result["fault"]
        raise _raised(message, status, hints, call, file)
    hints = [_python_hint(line, call, _shown_file(file)) for line in hints
             if not _UNREAD_DEFAULT_FILE.match(line)]
    for hint in hints:
        warnings.warn(hint[len("Hint: "):] if hint.startswith("Hint: ") else hint, Hint,
                      stacklevel=3)
    return result, hints


def _shown_file(file):
    if file is None or file == _ARRAY_NAME:
        return file
    return os.fsdecode(file)


# Whole numbers beyond every range are passed on as this, to be refused there.
_FAR = 1 << 40


def _whole(name, value):
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a whole number, not a bool")
    if isinstance(value, float):
        if not math.isfinite(value):
            raise InvalidValueError(f"** Illegal value for {name} **", 1,
                                    [f"Hint: {name} must be a finite whole number, not {value!r}"])
        if value.is_integer():
            value = int(value)
    try:
        return max(-_FAR, min(_FAR, operator.index(value)))
    except TypeError:
        raise TypeError(f"{name} must be a whole number, not {value!r}") from None


def _real(name, value):
    if isinstance(value, (bool, str, bytes)):
        raise TypeError(f"{name} must be a number, not {value!r}")
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number, not {value!r}") from None
    if not math.isfinite(number):
        line = _LINE_OF.get(name)
        bounds = ""
        if line is not None and line[5] is not None:
            bounds = f": from {line[5]:g} to {line[6]:g}"
        raise InvalidValueError(f"** Illegal value for {name} **", 1,
                                [f"Hint: {name} must be a finite number{bounds}, not {value!r}"])
    return number


def _condition_text(values, range_set):
    """A condition file's text with the values given by keyword, the
    optional lines up to the last one given (those before it at their
    defaults). With range_set (the options set the pitch range), missing
    pitch lines are written at the ends of their range, which the options
    override."""
    given = [i for i, line in enumerate(_CONDITION_LINES) if values.get(line[0]) is not None]
    last = max(given, default=0)
    lines = []
    for i, (name, kind, unit, required, default, lowest, highest) in enumerate(_CONDITION_LINES):
        if kind == "text":
            lines.append(_FREE_TEXT)
            continue
        if i > last and not required:
            break
        value = values.get(name)
        if value is None and range_set and name in _RANGE_LINES:
            value = lowest if name == _RANGE_LINES[0] else highest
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


# The condition lines that the options --frame-ms and --window-ms override.
_DURATION_OPTIONS = ("frame_ms", "window_ms")


def _conditions_of(conditions, values, options):
    """What the extension reads the conditions from, and the keywords whose
    values came from the defaults. values: the condition keywords of the
    call, those left at their default in the signature told apart."""
    given = {name: value for name, value in values.items()
             if value is not None and not _is_default(value)}
    for name, value in given.items():
        if _LINE_OF[name][1] == "whole":
            given[name] = _whole(name, value)
        else:
            _real(name, value)
    # The durations given go to the run as the options --frame-ms and
    # --window-ms go, over whatever the conditions hold.
    for name in _DURATION_OPTIONS:
        if name in given:
            options[name] = float(given.pop(name))
    if conditions is None:
        # No conditions named: the defaults, with the keywords over them;
        # the range from the voice unless both of its ends are given.
        defaulted = []
        if options["auto_range"] is None:
            both_ends = all(options.get(name) is not None for name in _RANGE_LINES)
            options["auto_range"] = bool(DEFAULTS.get("auto_range")) and not both_ends
            if options["auto_range"]:
                defaulted.append("auto_range")
        line_values = {name: value for name, value in DEFAULTS.items() if name in _LINE_OF}
        defaulted += [name for name in line_values if name not in given and name not in options]
        if options["track"] and not given:
            # The run's own tracked defaults, as the command line's.
            return {}, tuple(defaulted)
        # Values the run's defaults have no option for, or an untracked run:
        # the defaults written as a condition file, at the tracked rate.
        line_values.update(given)
        options["default_rate"] = options.get("resample_to") is None and \
            options.get("convert", True)
        return ({"text": _condition_text(line_values, True), "name": _GIVEN_CONDITIONS},
                tuple(defaulted))
    if options["auto_range"] is None:
        options["auto_range"] = False
    range_set = bool(options.get("auto_range")) or all(
        options.get(name) is not None for name in _RANGE_LINES)
    if isinstance(conditions, (str, bytes, os.PathLike)):
        if not given:
            return {"file": os.fsencode(conditions)}, ()
        line_values = read_conditions(conditions)
    elif isinstance(conditions, typing.Mapping):
        line_values = dict(conditions)
        unknown = sorted(set(line_values) - set(_LINE_OF), key=str)
        if unknown:
            raise TypeError(f"unknown condition {', '.join(map(str, unknown))}: the conditions "
                            f"are {', '.join(CONDITIONS)}")
    else:
        raise TypeError("conditions must be a condition file's path, a dict of conditions or "
                        f"None (the defaults), not {conditions!r}")
    line_values.update(given)
    return {"text": _condition_text(line_values, range_set), "name": _GIVEN_CONDITIONS}, ()


def _flag(name, value):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {value!r}")
    return bool(value)


def _run_options(track, use_voiced_threshold, auto_range, min_pitch, max_pitch, jobs):
    options = {
        "track": _flag("track", track),
        "use_voiced_threshold": _flag("use_voiced_threshold", use_voiced_threshold),
        "auto_range": None if auto_range is None else _flag("auto_range", auto_range),
        "min_pitch": None if min_pitch is None else _real("min_pitch", min_pitch),
        "max_pitch": None if max_pitch is None else _real("max_pitch", max_pitch),
        "jobs": None if jobs is None else _whole("jobs", jobs),
    }
    return options


def _frames(result, hints, file, defaulted):
    columns = result["columns"]
    attrs = dict(result["settings"])
    attrs["hints"] = hints
    attrs["file"] = file
    attrs["defaults"] = defaulted
    names = TRACKED_COLUMNS if attrs["track"] else COLUMNS
    table = pd.DataFrame({name: columns[name] for name in names}, copy=False)
    table.attrs.update(attrs)
    return table


def _data_path(path):
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"path must be a str, bytes or os.PathLike, not {path!r}")
    path = os.fsencode(path)
    return b"./-" if path == b"-" else path


def analyse(path, conditions=None, *, track=True, min_pitch=None, max_pitch=None,
            auto_range=None, frame_ms=_FRAME_MS, window_ms=_WINDOW_MS,
            voiced_threshold=_VOICED_THRESHOLD, amplitude_threshold=_AMPLITUDE_THRESHOLD,
            lpc_order=_LPC_ORDER, use_voiced_threshold=False, convert=True, channel=None,
            resample_to=None, jobs=None, pitch_from=None, rate=None):
    if rate is not None:
        warnings.warn("analyse(rate=) is deprecated and will be removed: use resample_to=",
                      DeprecationWarning, stacklevel=2)
        if resample_to is None:
            resample_to = rate
    options = _run_options(track, use_voiced_threshold, auto_range, min_pitch, max_pitch, jobs)
    data = _data_path(path)
    options.update(_file_options(convert, channel, resample_to, track))
    options["pitch_from"] = _pitch_from(pitch_from)
    source, defaulted = _conditions_of(conditions, dict(
        frame_ms=frame_ms, window_ms=window_ms, voiced_threshold=voiced_threshold,
        amplitude_threshold=amplitude_threshold, lpc_order=lpc_order), options)
    result, hints = _finish(_vocalyse.run_file(data, source, options), "analyse", data)
    return _frames(result, hints, os.fsdecode(path), defaulted)


def _pitch_from(pitch_from):
    """The corrected CSV of pitch_from=, as the command line's --pitch-from."""
    if pitch_from is None:
        return None
    if not isinstance(pitch_from, (str, bytes, os.PathLike)):
        raise TypeError(f"pitch_from must be a str, bytes or os.PathLike, not {pitch_from!r}")
    return os.fsdecode(pitch_from)


def _file_options(convert, channel, resample_to, track):
    if not _flag("convert", convert) and track:
        raise InvalidValueError(
            "** convert=False cannot be used with track=True **", 1,
            ["Hint: a tracked run reads every recording through libsndfile, as the command "
             "line's tracked runs do; with track=False, convert=False reads a 16-bit mono WAV "
             "file alone"])
    return {
        "convert": _flag("convert", convert),
        "channel": None if channel is None else _whole("channel", channel),
        "resample_to": None if resample_to is None else _whole("resample_to", resample_to),
    }


def pcm16(samples):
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


def _array_refused(message, hint):
    return InvalidValueError(message, 1, ["Hint: " + hint], _ARRAY_NAME)


def _samples_of(samples, rate, channel, scale, resample_to):
    """The 16-bit mono words a run reads of the array, as the decoder makes
    them of a file with these samples, and their rate."""
    samples = np.asarray(samples)
    if samples.ndim not in (1, 2):
        raise _array_refused("** Illegal value for samples **",
                             f"samples is a 1-D array, or 2-D (frames, channels); not of shape "
                             f"{samples.shape}")
    kind = samples.dtype.kind
    if kind not in "iuf" or (kind in "iu" and samples.dtype != np.int16 and scale is None):
        raise TypeError(f"samples must be int16 or floating point (-1 to 1), not {samples.dtype}: "
                        "give scale= for other whole numbers (scale=2**31 for int32)")
    given_scale = scale is not None
    if given_scale:
        scale = _real("scale", scale)
        if scale <= 0:
            raise _array_refused("** Illegal value for scale **",
                                 "scale is what full scale is in the samples, above 0 "
                                 "(32768 for floats that hold 16-bit values)")
    else:
        scale = 32768.0 if samples.dtype == np.int16 else 1.0
    channels = 1 if samples.ndim == 1 else samples.shape[1]
    if channel is not None:
        channel = _whole("channel", channel)
        if channel < 1 or channel > channels:
            raise _array_refused("** Illegal value for --channel **",
                                 f"channel= takes 1 to {channels}: the array has {channels} "
                                 f"channel{'s (columns)' if channels > 1 else ''}")
    rate = _whole("rate", rate)
    resample = None if resample_to is None else _whole("resample_to", resample_to)
    if samples.dtype == np.int16 and scale == 32768.0 and channels == 1 and \
            (resample is None or resample == rate):
        # The words themselves, read in place.
        return np.ascontiguousarray(samples.reshape(-1)), rate
    frames = samples.reshape(len(samples), channels)
    if frames.dtype not in (np.int16, np.float32, np.float64):
        frames = frames.astype(np.float64)
    result = _vocalyse.prepared_samples(frames, scale, channel or 0, rate, resample or 0)
    if result["fault"] is None:
        if result["first_not_finite"] >= 0:
            where = np.unravel_index(result["first_not_finite"], samples.shape)
            raise _array_refused("** Illegal value for samples **",
                                 f"samples holds a value that is not finite (NaN or inf), the "
                                 f"first at index {tuple(int(i) for i in where)}")
        if not given_scale and result["peak"] > 1.0:
            peak = result["peak"]
            raise _array_refused(
                "** Illegal value for samples **",
                f"floating-point samples run from -1 to 1, and these reach {peak:g}: "
                + ("give scale=32768 for floats that hold 16-bit values"
                   if peak <= 32768 else "give scale= for their full scale"))
    result, _ = _finish(result, "analyse_samples", _ARRAY_NAME)
    return result["samples"], (resample or rate)


def analyse_samples(samples, rate, conditions=None, *, track=True, min_pitch=None,
                    max_pitch=None, auto_range=None, frame_ms=_FRAME_MS, window_ms=_WINDOW_MS,
                    voiced_threshold=_VOICED_THRESHOLD, amplitude_threshold=_AMPLITUDE_THRESHOLD,
                    lpc_order=_LPC_ORDER, use_voiced_threshold=False, channel=None, scale=None,
                    resample_to=None, jobs=None):
    options = _run_options(track, use_voiced_threshold, auto_range, min_pitch, max_pitch, jobs)
    source, defaulted = _conditions_of(conditions, dict(
        frame_ms=frame_ms, window_ms=window_ms, voiced_threshold=voiced_threshold,
        amplitude_threshold=amplitude_threshold, lpc_order=lpc_order), options)
    options.pop("default_rate", None)
    if conditions is None and resample_to is None:
        # The rate of the defaults, as a file is resampled to it.
        resample_to = _vocalyse.tracked_rate_hz
    words, words_rate = _samples_of(samples, rate, channel, scale, resample_to)
    result, hints = _finish(_vocalyse.run_samples(words, words_rate, source, options),
                            "analyse_samples", _ARRAY_NAME)
    return _frames(result, hints, _ARRAY_NAME, defaulted)


class Contour(typing.NamedTuple):
    """The arrays of contour(), one value per frame."""

    f0: np.ndarray
    voiced: np.ndarray
    voicing_probability: np.ndarray
    times: np.ndarray


def contour(source, rate=None, conditions=None, **keywords):
    if isinstance(source, (str, bytes, os.PathLike)):
        if rate is not None:
            raise TypeError("rate is the rate of samples in memory: give resample_to= to "
                            "resample a file")
        frames = analyse(source, conditions, **keywords)
    else:
        if rate is None:
            raise TypeError("contour() of samples in memory needs their rate")
        frames = analyse_samples(source, rate, conditions, **keywords)
    voiced = frames["voiced"].to_numpy(dtype=bool)
    f0 = np.where(voiced, frames["pitch_hz"].to_numpy(dtype=np.float64), np.nan)
    if "voicing_probability" in frames.columns:
        probability = frames["voicing_probability"].to_numpy(dtype=np.float64, copy=True)
        probability[~frames["analysed"].to_numpy(dtype=bool)] = 0.0
    else:
        probability = np.full(len(frames), np.nan)
    return Contour(f0, voiced, probability, frames["time_s"].to_numpy(dtype=np.float64))


def summary(frames):
    missing = [name for name in ("analysed", "voiced", "pitch_hz") if name not in frames]
    if missing:
        raise TypeError(f"summary() takes the frames of analyse(): no column {missing[0]}")
    attrs = getattr(frames, "attrs", {})
    if "sample_rate" not in attrs:
        raise TypeError("summary() takes the frames of analyse(), whose attrs give the rate "
                        "and the samples read")
    samples = attrs.get("samples_read", attrs.get("sample_count"))
    fields = _vocalyse.summary_fields(
        int(attrs["sample_rate"]), int(samples),
        np.ascontiguousarray(frames["analysed"].to_numpy(dtype=bool)),
        np.ascontiguousarray(frames["voiced"].to_numpy(dtype=bool)),
        np.ascontiguousarray(frames["pitch_hz"].to_numpy(dtype=np.float64)))
    values = fields[1:].split(",")
    figures = {}
    for name, text in zip(SUMMARY_COLUMNS, values):
        if name in ("sample_rate", "frames", "analysed", "voiced"):
            figures[name] = int(text)
        else:
            figures[name] = float(text) if text else math.nan
    return figures


def intervals(path, textgrid, conditions=None, *, tier=None, empty_labels=False, track=True,
              min_pitch=None, max_pitch=None, auto_range=None, frame_ms=_FRAME_MS,
              window_ms=_WINDOW_MS, voiced_threshold=_VOICED_THRESHOLD,
              amplitude_threshold=_AMPLITUDE_THRESHOLD, lpc_order=_LPC_ORDER,
              use_voiced_threshold=False, convert=True, channel=None, resample_to=None, jobs=None):
    options = _run_options(track, use_voiced_threshold, auto_range, min_pitch, max_pitch, jobs)
    data = _data_path(path)
    options.update(_file_options(convert, channel, resample_to, track))
    source, defaulted = _conditions_of(conditions, dict(
        frame_ms=frame_ms, window_ms=window_ms, voiced_threshold=voiced_threshold,
        amplitude_threshold=amplitude_threshold, lpc_order=lpc_order), options)
    if tier is not None and not isinstance(tier, str):
        raise TypeError(f"tier must be a str or None, not {tier!r}")
    result, hints = _finish(_vocalyse.run_intervals(
        data, os.fsencode(textgrid), tier, _flag("empty_labels", empty_labels), source, options),
        "intervals", data)
    columns = dict(result["columns"])
    attrs = dict(result["settings"])
    attrs["hints"] = hints
    attrs["file"] = os.fsdecode(path)
    attrs["defaults"] = defaulted
    names = INTERVAL_COLUMNS + (_RANGE_COLUMNS if "range_min_hz" in columns else ())
    for name in ("tier", "label"):
        columns[name] = np.array(columns[name], dtype=object)
    table = pd.DataFrame({name: columns[name] for name in names}, copy=False)
    table.attrs.update(attrs)
    return table


def read_conditions(path, rate=None):
    rate = None if rate is None else _whole("rate", rate)
    result, _ = _finish(_vocalyse.read_conditions(os.fsencode(path), rate), "read_conditions",
                        None)
    return dict(result["values"])


from ._docs import document as _document  # noqa: E402  (once the functions exist)

_document(globals())
