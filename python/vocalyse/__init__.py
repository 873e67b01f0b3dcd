"""Pitch contours of speech recordings with vocalyse, from Python.

The same analysis as the command-line tool, run in this process on a file or
on samples already in memory::

    import vocalyse
    frames = vocalyse.analyse("speech.wav", min_pitch=120, max_pitch=400,
                              frame_ms=10, window_ms=30)
    frames.plot(x="time_s", y="pitch_hz")

Functions: analyse (a file), analyse_samples (a numpy array), intervals
(the pitch of the labelled intervals of a Praat TextGrid), read_conditions
(a condition file as a dict). Each result is a pandas DataFrame with the
columns of the tool's --csv (or --intervals) table, or a dict of numpy
arrays when pandas is not installed. Faults of the run raise vocalyse.Error; hints of a run that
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

__all__ = ["analyse", "analyse_samples", "intervals", "read_conditions", "Error", "Hint",
           "COLUMNS", "TRACKED_COLUMNS", "INTERVAL_COLUMNS", "CONDITIONS"]
__version__ = _vocalyse.version

# The columns of a result, in the order of the --csv table; with track=True
# the table's last column voicing_probability follows.
COLUMNS = ("frame", "time_s", "amplitude", "analysed", "voiced", "pitch_hz", "c_max", "k1")
TRACKED_COLUMNS = COLUMNS + ("voicing_probability",)
# The columns of intervals(), in the order of the --intervals table; when
# min_pitch, max_pitch or auto_range set the pitch range, range_min_hz and
# range_max_hz follow.
INTERVAL_COLUMNS = ("tier", "index", "label", "start_s", "end_s", "frames", "voiced",
                    "pitch_median_hz", "pitch_mean_hz", "pitch_sd_hz", "pitch_min_hz",
                    "pitch_max_hz", "pitch_sd_semitones", "slope_semitones_per_s")
_RANGE_COLUMNS = ("range_min_hz", "range_max_hz")

# The value lines of a condition file by name, in their order, from the
# tool's own table: (name, kind, unit, required, default, lowest, highest).
# kind is "text", "whole" or "real" (a duration is a real number of ms);
# lowest and highest bound a whole or real value (None for the others).
_CONDITION_LINES = tuple(tuple(line) for line in _vocalyse.condition_lines)
CONDITIONS = tuple(line[0] for line in _CONDITION_LINES if line[1] != "text")
# The lines of the pitch range, which min_pitch and max_pitch as options
# (keywords) override.
_RANGE_LINES = ("min_pitch", "max_pitch")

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


def _condition_text(values, range_set):
    """A condition file's text with the values given by name, the optional
    lines up to the last one given (those before it at their defaults).
    With range_set (the options set the pitch range), missing pitch lines
    are written at the ends of their range, which the options override."""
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


def _condition_source(conditions, keywords, options):
    """What the extension reads the conditions from: a file, or a text made
    from a dict and keywords (the keywords win)."""
    range_set = bool(options.get("auto_range")) or all(
        options.get(name) is not None for name in _RANGE_LINES)
    if conditions is None and not keywords:
        # As the tool: the condition file vocset.cfg of the current folder,
        # or under track=True the tracked defaults.
        return {"file": "vocset.cfg", "default": True}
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
    return {"text": _condition_text(values, range_set), "name": _GIVEN_CONDITIONS}


# The options of a run besides the conditions (the tool's options of the same
# names), on a file and on samples.
# min_pitch and max_pitch are options as keywords (the condition lines in a
# dict or a file).
_SAMPLE_OPTIONS = ("use_voiced_threshold", "jobs", "track", "auto_range", "min_pitch",
                   "max_pitch")
_FILE_OPTIONS = ("rate", "channel", "convert") + _SAMPLE_OPTIONS
_WHOLE_OPTIONS = ("rate", "channel", "jobs", "min_pitch", "max_pitch")
_FLAG_OPTIONS = ("convert", "use_voiced_threshold", "track", "auto_range")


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
    for name in _WHOLE_OPTIONS:
        if options.get(name) is not None:
            options[name] = _whole(name, options[name])
    for name in _FLAG_OPTIONS:
        if name in options:
            options[name] = bool(options[name])
    return options, conditions


def _table(columns, names, attrs):
    if _pandas is None:
        table = _Columns((name, columns[name]) for name in names)
        table.attrs = attrs
        return table
    table = _pandas.DataFrame({name: columns[name] for name in names}, copy=False)
    table.attrs.update(attrs)
    return table


def _frames(result, hints):
    columns = dict(result["columns"])
    attrs = dict(result["settings"])
    attrs["hints"] = hints
    names = TRACKED_COLUMNS if attrs["track"] else COLUMNS
    if _pandas is not None:
        columns["voiced"] = _pandas.arrays.BooleanArray(columns["voiced"], ~columns["analysed"])
    return _table(columns, names, attrs)


class _Columns(dict):
    """The columns of a result as numpy arrays, by name (without pandas);
    attrs holds the run's settings and hints."""

    attrs = {}


_CONDITIONS_DOC = """
    Conditions (the value lines of a condition file, by name; see
    vocalyse.CONDITIONS):
        min_pitch            lowest pitch looked for, Hz, 80 to 500 (required;
                             as a keyword the option, below)
        max_pitch            highest pitch looked for, Hz, above min_pitch, to
                             500 (required; as a keyword the option, below)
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

    min_pitch and max_pitch as keywords are the options --min-pitch and
    --max-pitch, not the condition lines: they override lines 2 and 3 of
    the file or the dict (which keep their 80 to 500 Hz) and take any pitch
    the method serves at the recording's rate and window (50 Hz at 16000 Hz
    with a 40 ms window, at most 1000 Hz and below a sixth of the rate); a
    value beyond that raises Error "** Illegal value for --min-pitch **"
    (or --max-pitch) with a hint that gives the range served. In a dict,
    min_pitch and max_pitch are the condition lines. Conditions from
    keywords alone may leave out min_pitch and max_pitch when both options
    are given or auto_range is set (the lines then read 80 and 500 Hz).
"""

_OPTIONS_DOC = """
        use_voiced_threshold  decide voicing with voiced_threshold instead of
                              the fixed limit 0.8 (not with track)
        track                 --track: choose the pitch and voicing of the
                              frames together over time (candidates, a
                              voicing score, a search with 0.5 s of
                              look-ahead); pitch_hz in decimal Hz and a
                              column voicing_probability
        auto_range            --auto-range: a first pass with the widest
                              range served, then the run with 0.75 x the
                              15th to 1.5 x the 85th percentile of its
                              voiced pitches (with too few voiced frames the
                              range stays); within min_pitch and max_pitch
                              when given
        min_pitch             --min-pitch: the lowest pitch searched, Hz,
                              over the condition line (see below)
        max_pitch             --max-pitch: the highest pitch searched, Hz,
                              over the condition line (see below)
        jobs                  threads of this analysis, 1 to {largest_job_count};
                              None: one per processor (give 1 when many
                              recordings run at once, in threads or processes)
        **condition_values    conditions by name (below)
"""

_RESULT_DOC = _CONDITIONS_DOC + """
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
                            0.8 (or voiced_threshold; with track the
                            tracker's); <NA> for a frame not analysed
                            (without pandas: bool, False there)
        pitch_hz   float64  pitch, Hz: whole numbers; with track decimal Hz
                            at full precision (the CSV writes three
                            decimals); NaN for a frame not analysed or
                            judged unvoiced
        c_max      float32  height of the peak of the normalised residual
                            autocorrelation (no unit); NaN when not analysed
        k1         float32  first reflection coefficient (no unit); NaN when
                            not analysed
    and with track only (vocalyse.TRACKED_COLUMNS):
        voicing_probability
                   float64  the tracker's voicing score as a probability,
                            0 to 1, no unit, at full precision (the CSV
                            writes four decimals); NaN when not analysed
    Where the CSV leaves a field empty the result has NaN or <NA>; every
    other value is the one the CSV writes (c_max and k1 at single precision,
    which its nine digits give back exactly; pitch_hz and
    voicing_probability of a tracked run before the CSV rounds them).
    attrs holds the run's settings: sample_rate (Hz), sample_count,
    frame_length and window_length (samples), lead_frames, frame_count,
    peak_amplitude, the conditions as the run took them (min_pitch, max_pitch
    in Hz after the options, pixels_per_frame, voiced_threshold,
    amplitude_threshold, lpc_order), use_voiced_threshold, track,
    pitch_range_source (what set the range: "--min-pitch --max-pitch",
    "--auto-range from 50-800 Hz", ...; empty: the conditions), and hints
    (the run's hints, also issued as warnings of the category
    vocalyse.Hint).

    Raises vocalyse.Error (a RuntimeError) with the tool's message, exit
    status and hints when the run fails; TypeError for an unknown keyword
    or a value of the wrong type; KeyboardInterrupt when Ctrl-C stops the
    analysis (on the main thread).

    The GIL is released during the analysis: threads may analyse several
    recordings at once. Nothing is printed.
"""

_FILE_DOC = """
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
                              away from zero, clipped)"""


def _file_options(function, condition_values, **options):
    return _split_options(dict(condition_values, **options), _FILE_OPTIONS, function)


def analyse(path, conditions=None, *, rate=None, channel=None, convert=False,
            use_voiced_threshold=False, jobs=None, track=False, auto_range=False,
            min_pitch=None, max_pitch=None, **condition_values):
    """Analyses the recording at path, as `vocalyse --csv` would.

    Arguments:"""
    options, keywords = _file_options(
        "analyse", condition_values, rate=rate, channel=channel, convert=convert,
        use_voiced_threshold=use_voiced_threshold, jobs=jobs, track=track,
        auto_range=auto_range, min_pitch=min_pitch, max_pitch=max_pitch)
    source = _condition_source(conditions, keywords, options)
    result, hints = _finish(_vocalyse.run_file(_data_path(path), source, options))
    return _frames(result, hints)


def _data_path(path):
    path = os.fsencode(path)
    return b"./-" if path == b"-" else path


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
                    track=False, auto_range=False, min_pitch=None, max_pitch=None,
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
                              vocset.cfg"""
    options, keywords = _split_options(
        dict(condition_values, use_voiced_threshold=use_voiced_threshold, jobs=jobs, track=track,
             auto_range=auto_range, min_pitch=min_pitch, max_pitch=max_pitch),
        _SAMPLE_OPTIONS, "analyse_samples")
    source = _condition_source(conditions, keywords, options)
    words = pcm16(samples)
    if words.ndim != 1:
        raise ValueError(f"samples must be a 1-D array (one channel), not of shape {words.shape}")
    result, hints = _finish(_vocalyse.run_samples(np.ascontiguousarray(words), _whole("rate", rate),
                                                  source, options))
    return _frames(result, hints)


def intervals(path, textgrid, conditions=None, *, tier=None, empty_labels=False, rate=None,
              channel=None, convert=False, use_voiced_threshold=False, jobs=None, track=False,
              auto_range=False, min_pitch=None, max_pitch=None, **condition_values):
    """The pitch of every labelled interval of a Praat TextGrid of the
    recording at path, as `vocalyse --textgrid TEXTGRID --intervals` would
    write it.

    Arguments:"""
    options, keywords = _file_options(
        "intervals", condition_values, rate=rate, channel=channel, convert=convert,
        use_voiced_threshold=use_voiced_threshold, jobs=jobs, track=track,
        auto_range=auto_range, min_pitch=min_pitch, max_pitch=max_pitch)
    source = _condition_source(conditions, keywords, options)
    if tier is not None and not isinstance(tier, str):
        raise TypeError(f"tier must be a str or None, not {tier!r}")
    result, hints = _finish(_vocalyse.run_intervals(
        _data_path(path), os.fsencode(textgrid), tier, bool(empty_labels), source, options))
    columns = result["columns"]
    attrs = dict(result["settings"])
    attrs["hints"] = hints
    names = INTERVAL_COLUMNS + (_RANGE_COLUMNS if "range_min_hz" in columns else ())
    columns = dict(columns)
    for name in ("tier", "label"):
        columns[name] = np.array(columns[name], dtype=object)
    return _table(columns, names, attrs)


_TEXTGRID_DOC = """
        textgrid              the TextGrid (long or short text format, UTF-8,
                              UTF-16 or Latin-1; str or os.PathLike)
        tier                  the name of the interval tier to use (str);
                              None: every interval tier, in the file's order
        empty_labels          also the intervals without a label"""

_INTERVALS_DOC = """
    The recording is analysed as analyse() analyses it; the conditions and
    the options are analyse()'s (see help(vocalyse.analyse)).

    Result: a pandas DataFrame, one row per interval (tier by tier in the
    order they were chosen, each tier's in time order), with the columns of
    the tool's --intervals table (numpy arrays in a dict without pandas):
        tier                   object   the tier's name (str)
        index                  int64    the interval's place in its tier,
                                        from 1, as Praat numbers it
                                        (unlabelled intervals counted)
        label                  object   the label as written (str)
        start_s, end_s         float64  the interval's start and end, s
        frames                 int64    frames whose time_s lies in it
        voiced                 int64    of those, the ones judged voiced
        pitch_median_hz        float64  median pitch of the voiced frames,
                                        Hz (the CSV: one decimal)
        pitch_mean_hz          float64  their mean pitch, Hz
        pitch_sd_hz            float64  their standard deviation, Hz; NaN
                                        with fewer than two
        pitch_min_hz           float64  their lowest pitch, Hz
        pitch_max_hz           float64  their highest pitch, Hz
        pitch_sd_semitones     float64  standard deviation in semitones;
                                        NaN with fewer than two
        slope_semitones_per_s  float64  least-squares slope of
                                        12 * log2(pitch) over time,
                                        semitones per second; NaN without
                                        two voiced frames at different times
    and, when min_pitch, max_pitch or auto_range set the pitch range:
        range_min_hz, range_max_hz
                               int32    the range the run used, Hz
    The pitch figures are NaN for an interval without a voiced frame. The
    values are those the CSV writes before it rounds them (three decimals
    for the Hz figures, four for the semitone ones). attrs holds the run's
    settings and hints as analyse() gives them.

    Raises vocalyse.Error with the tool's message, status and hints for a
    TextGrid refused ("** Illegal TextGrid NAME **"), a tier it does not
    have, or a labelled interval that ends after the recording, and for
    every fault of the run.
"""


if analyse.__doc__ is not None:  # python -OO drops the docstrings
    _options = _OPTIONS_DOC.format(largest_job_count=_vocalyse.largest_job_count)
    analyse.__doc__ += _FILE_DOC + _options + _RESULT_DOC
    analyse_samples.__doc__ += _options + _RESULT_DOC
    intervals.__doc__ += _FILE_DOC + _TEXTGRID_DOC + _options + _INTERVALS_DOC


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
