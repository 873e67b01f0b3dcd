"""The docstrings of the package's functions (numpydoc), in one place: the
keywords they share are written once and the defaults come from the table
the functions take them from."""

import inspect

from . import _vocalyse

_ANALYSIS_KEYWORDS = """\
conditions : str, os.PathLike, dict or None, optional
    A condition file's path, or a dict of conditions by keyword (for
    instance from ``read_conditions``). None (the default): no file is
    read, and every condition takes its default (``vocalyse.DEFAULTS``);
    a ``vocset.cfg`` in the current folder is not read unless named.
track : bool, default True
    Choose the pitch and voicing of the frames together over time (the
    command line's ``--track``): decimal Hz and a column
    ``voicing_probability``. False gives the method's own decision frame by
    frame: for a 16-bit mono WAV and named conditions, the rows of the
    command line's default ``--csv``.
min_pitch, max_pitch : float or None, optional
    The lowest and highest pitch searched, Hz (``--min-pitch``,
    ``--max-pitch``): over the condition file's lines, any pitch the method
    serves at the recording's rate and window (at most {highest_pitch} Hz).
    None: the condition file's line, or with no conditions named, the range
    found in the voice.
auto_range : bool or None, optional
    A first pass over the widest range served, then the analysis with 0.75
    times the 15th to 1.5 times the 85th percentile of its voiced pitches
    (``--auto-range``), within ``min_pitch`` and ``max_pitch`` when given.
    None: on when no conditions are named and the range has an open end,
    off otherwise.
frame_ms : float, default {frame_ms!r}
    The frame step, ms (condition line 4).
window_ms : float, default {window_ms!r}
    The analysis window, ms (line 5); it must hold two periods of the
    lowest pitch. With no conditions named and the range from the voice,
    this is the first pass's window, and the analysis takes the window the
    range found needs (two periods of its lowest pitch, at least 30 ms).
voiced_threshold : float, default {voiced_threshold!r}
    The voicing limit used with ``use_voiced_threshold``, 0 to 1.5 (line 7).
amplitude_threshold : int, default {amplitude_threshold!r}
    Frames whose amplitude is at most this are not analysed, 0 to 32767
    (line 8).
lpc_order : int, default {lpc_order!r}
    The order of the linear prediction, 0 to 14 (line 9).
use_voiced_threshold : bool, default False
    Decide voicing with ``voiced_threshold`` instead of the fixed 0.8 (not
    with ``track``).
jobs : int or None, optional
    Threads of this analysis, 1 to {largest_job_count}. None: one per
    processor (give 1 when many recordings run at once)."""

_KEYWORDS_OVER = """The condition keywords override the file or the dict named; with no
conditions named they override the defaults. Durations are converted to
samples at the recording's rate as the tool converts them."""

_FILE_KEYWORDS = """\
convert : bool, default True
    Read the recording through libsndfile: any WAV layout or encoding,
    AIFF, FLAC, Ogg, MP3; the channels averaged, the samples rounded to 16
    bits. False: only 16-bit mono PCM WAV with the canonical 44-byte header
    (others raise ``vocalyse.FormatError``).
channel : int or None, optional
    Take this channel (from 1) instead of the average of all.
resample_to : int or None, optional
    Resample to this rate, Hz, 8000 to 96000, with libsoxr (``--rate``).
    None: the file's own rate.
pitch_from : str or os.PathLike or None, optional
    The frames' pitch and voicing from this CSV of the recording's frames,
    as the page of ``--html`` exports it corrected (``<stem>.corrected.csv``;
    the command line's ``--pitch-from``). A CSV of the other mode, of another
    frame step or of another recording raises ``vocalyse.InvalidValueError``
    or ``vocalyse.Error`` with the reason."""

_FRAMES_RESULT = """\
pandas.DataFrame
    One row per processed frame, the columns of the tool's ``--csv``:

    ``frame`` (int32, from 1), ``time_s`` (float64, centre of the analysed
    window, s), ``amplitude`` (int32, RMS of the newest frame's samples),
    ``analysed`` (bool, amplitude above ``amplitude_threshold``),
    ``voiced`` (bool; False where not analysed), ``pitch_hz`` (float64, Hz;
    NaN where not analysed or unvoiced), ``c_max``, ``k1`` (float32; NaN
    where not analysed), and with ``track`` ``voicing_probability``
    (float64, 0 to 1; NaN where not analysed).

    ``attrs`` holds the run's settings: ``sample_rate`` (Hz),
    ``sample_count``, ``samples_read``, ``frame_length`` and
    ``window_length`` (samples), ``min_pitch`` and ``max_pitch`` (the range
    used, Hz), the other conditions as the run took them, ``track``,
    ``pitch_range_source`` (what set the range), ``defaults`` (the keywords
    whose values are the defaults), ``file`` and ``hints``."""

_RAISES = """\
vocalyse.NotFoundError
    A file that is not there (also a ``FileNotFoundError``);
    ``PermissionDeniedError`` and ``IsAFolderError`` likewise.
vocalyse.FormatError
    A recording the run does not read (also a ``ValueError``).
vocalyse.InvalidValueError
    A value out of range (also a ``ValueError``), with the tool's message
    and a hint of the range.
vocalyse.Error
    Any other fault of the run (every one above is one too).
TypeError
    An unknown keyword, or a value of the wrong type.
KeyboardInterrupt
    Ctrl-C during the analysis (on the main thread)."""

ANALYSE = """Analyses the recording at path, as ``vocalyse --csv`` would.

{keywords_over}

Parameters
----------
path : str or os.PathLike
    The recording (``"-"`` is a file of that name, not standard input).
{analysis}
{file}
rate : int or None, optional
    Deprecated name of ``resample_to`` (it warns).

Returns
-------
{result}

Raises
------
{raises}

See Also
--------
analyse_samples : the same for samples in memory.
contour : the pitch as numpy arrays, as ``librosa.pyin`` gives it.
summary : the recording's figures, as the batch's summary gives them.

Examples
--------
>>> frames = vocalyse.analyse("examples/speech.wav")
>>> frames.pitch_hz.median()  # doctest: +SKIP
207.4...
>>> frames = vocalyse.analyse("take.flac", min_pitch=75, max_pitch=300, track=False)  # doctest: +SKIP
"""

ANALYSE_SAMPLES = """Analyses samples in memory: the rows ``analyse`` gives for a WAV file
holding these samples at this rate.

{keywords_over}

Parameters
----------
samples : numpy.ndarray
    1-D, or 2-D as (frames, channels): int16, used in place without a copy
    (1-D); or floating point from -1 to 1. NaN or inf, and floats beyond
    [-1, 1] without ``scale``, raise ``vocalyse.InvalidValueError``.
rate : int
    The samples' rate, Hz.
{analysis}
channel : int or None, optional
    Of a 2-D array, this channel (from 1) alone; None: the mean of the
    channels, as ``analyse`` averages a file's.
scale : float or None, optional
    The samples' full scale: they are divided by it (``scale=32768`` for
    floats that hold 16-bit values, ``2**31`` for int32).
resample_to : int or None, optional
    Resample to this rate, Hz, with libsoxr as ``analyse`` resamples a file.

Returns
-------
{result}

Raises
------
{raises}

Examples
--------
>>> import soundfile  # doctest: +SKIP
>>> y, sr = soundfile.read("take.flac")  # doctest: +SKIP
>>> frames = vocalyse.analyse_samples(y, sr, resample_to=16000)  # doctest: +SKIP
>>> tone = 0.5 * np.sin(2 * np.pi * 150 * np.arange(16000) / 16000)
>>> frames = vocalyse.analyse_samples(tone, 16000, min_pitch=75, max_pitch=300)
>>> bool(abs(frames.pitch_hz.median() - 150) < 2)
True
"""

CONTOUR = """The pitch of a recording as numpy arrays, in the shape ``librosa.pyin``
gives them: ``f0, voiced, voicing_probability, times = vocalyse.contour(y, sr)``.

Parameters
----------
source : str, os.PathLike or numpy.ndarray
    A recording's path (analysed by ``analyse``), or samples (by
    ``analyse_samples``).
rate : int or None, optional
    The samples' rate, Hz (samples only).
conditions : str, os.PathLike, dict or None, optional
    As for ``analyse``.
**keywords
    The keywords of ``analyse`` (a file) or ``analyse_samples`` (samples).

Returns
-------
Contour
    A named tuple of four float or bool arrays, one value per frame:
    ``f0`` (Hz, NaN where unvoiced or not analysed), ``voiced`` (bool),
    ``voicing_probability`` (0 to 1; 0 where not analysed; NaN throughout
    with ``track=False``) and ``times`` (the frames' centres, s).

Examples
--------
>>> tone = 0.5 * np.sin(2 * np.pi * 200 * np.arange(16000) / 16000)
>>> f0, voiced, voicing_probability, times = vocalyse.contour(tone, 16000)
>>> bool(voiced.any()), round(float(np.nanmedian(f0)))
(True, 200)
"""

SUMMARY = """A recording's figures, as the batch's ``summary.csv`` gives them, from
the code the batch writes them with.

Parameters
----------
frames : pandas.DataFrame
    The result of ``analyse`` or ``analyse_samples`` (its ``voiced``,
    ``analysed`` and ``pitch_hz`` columns may have been changed).

Returns
-------
dict
    By the columns of ``vocalyse.SUMMARY_COLUMNS``: ``duration_s``,
    ``sample_rate``, ``frames``, ``analysed``, ``voiced`` and the pitch
    figures of the voiced frames in whole Hz as the batch counts them
    (``pitch_median_hz``, ``pitch_mean_hz``, ``pitch_sd_hz``,
    ``pitch_min_hz``, ``pitch_max_hz``; ``pitch_sd_semitones``), each the
    number the summary line writes (NaN where it leaves the field empty).

Examples
--------
>>> figures = vocalyse.summary(vocalyse.analyse("examples/speech.wav"))
>>> figures["frames"], figures["sample_rate"]  # doctest: +SKIP
(594, 22050)
"""

INTERVALS = """The pitch of every labelled interval of a Praat TextGrid of the
recording at path, as ``vocalyse --textgrid TEXTGRID --intervals`` writes it.

Parameters
----------
path : str or os.PathLike
    The recording.
textgrid : str or os.PathLike
    The TextGrid (long or short text format, UTF-8, UTF-16 or Latin-1).
{analysis}
tier : str or None, optional
    The interval tier to use; None: every interval tier, in the file's
    order.
empty_labels : bool, default False
    Also the intervals without a label.
{file}

Returns
-------
pandas.DataFrame
    One row per interval, the columns of ``vocalyse.INTERVAL_COLUMNS``
    (and ``range_min_hz``, ``range_max_hz`` when an option set the range);
    NaN where the table is empty, the figures before the table rounds them.

Raises
------
{raises}

Examples
--------
>>> table = vocalyse.intervals("speech.wav", "speech.TextGrid", tier="words")  # doctest: +SKIP
"""

READ_CONDITIONS = """The values of a condition file by keyword, as written.

Parameters
----------
path : str or os.PathLike
    The condition file.
rate : int or None, optional
    Check the file at this rate (Hz); None: against every rate.

Returns
-------
dict
    ``text`` (line 1) and every line by keyword (``vocalyse.CONDITIONS``);
    an optional line the file does not have gets its default. It can be
    passed back as ``conditions``, changed or not.

Examples
--------
>>> vocalyse.read_conditions("examples/vocset.cfg")["min_pitch"]  # doctest: +SKIP
120
"""

PCM16 = """Samples as the 16-bit words the analysis reads.

Parameters
----------
samples : array_like
    int16 (returned as it is), or floating point from -1 to 1: scaled by
    32768, rounded to nearest with halves away from zero and clipped, as
    the tool's libsndfile reader converts a float recording.

Returns
-------
numpy.ndarray
    int16, of the same shape.

Examples
--------
>>> vocalyse.pcm16(np.array([0.5, -1.0, 1.0]))
array([ 16384, -32768,  32767], dtype=int16)
"""


def document(namespace):
    """Puts the docstrings on the functions of namespace."""
    defaults = namespace["DEFAULTS"]
    values = dict(largest_job_count=_vocalyse.largest_job_count,
                  highest_pitch=_vocalyse.highest_served_pitch_hz,
                  **{name: defaults[name] for name in
                     ("frame_ms", "window_ms", "voiced_threshold", "amplitude_threshold",
                      "lpc_order")})
    parts = dict(analysis=_ANALYSIS_KEYWORDS.format(**values), file=_FILE_KEYWORDS,
                 result=_FRAMES_RESULT, raises=_RAISES, keywords_over=_KEYWORDS_OVER)
    for name, text in (("analyse", ANALYSE), ("analyse_samples", ANALYSE_SAMPLES),
                       ("intervals", INTERVALS)):
        namespace[name].__doc__ = text.format(**parts)
    for name, text in (("contour", CONTOUR), ("summary", SUMMARY),
                       ("read_conditions", READ_CONDITIONS), ("pcm16", PCM16)):
        namespace[name].__doc__ = text
    # contour takes analyse's keywords (a file) or analyse_samples' (samples):
    # help() and completion show the union of them.
    shown = [inspect.Parameter("source", inspect.Parameter.POSITIONAL_OR_KEYWORD),
             inspect.Parameter("rate", inspect.Parameter.POSITIONAL_OR_KEYWORD, default=None)]
    seen = {"source", "rate"}
    for function in (namespace["analyse"], namespace["analyse_samples"]):
        for parameter in inspect.signature(function).parameters.values():
            if parameter.name not in seen and parameter.name not in ("path", "samples") and \
                    not (function is namespace["analyse"] and parameter.name == "rate"):
                seen.add(parameter.name)
                shown.append(parameter)
    namespace["contour"].__signature__ = inspect.Signature(shown)
