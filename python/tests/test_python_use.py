"""The module as a Python user meets it: the defaults, the exceptions, arrays
as they come from other libraries, and the results' types."""

import errno
import inspect
import os
import pickle
import re
import shutil
import warnings
import wave

import numpy as np
import pytest

import vocalyse
from conftest import (read_wav, write_float_wav, write_sound_file, write_wav,
                      write_wav_with_list_chunk)

# A condition file that differs from the defaults in every line.
ODD_CONDITIONS = ("odd\nmin = 100\nmax = 300\nframe = 25\nwindow = 50\npixels = 3\nlimit = 0.5\n"
                  "level = 300\norder = 8\n")


def write_channels(path, frames, rate):
    """A 16-bit WAV of frames x channels samples."""
    with wave.open(str(path), "wb") as recording:
        recording.setnchannels(frames.shape[1])
        recording.setsampwidth(2)
        recording.setframerate(rate)
        recording.writeframes(np.ascontiguousarray(frames, dtype="<i2").tobytes())


def tool_csv(tool, folder, arguments):
    done = tool.run([*arguments[:-2], "--csv", "tool.csv", *arguments[-2:], "out.txt"], folder)
    assert done.returncode == 0, done.stdout
    return (folder / "tool.csv").read_text()


def same_rows(a, b):
    return a.reset_index(drop=True).equals(b.reset_index(drop=True))


# --- defaults -----------------------------------------------------------

def test_the_signature_shows_the_defaults_that_a_run_without_conditions_takes(folder):
    parameters = inspect.signature(vocalyse.analyse).parameters
    for name in ("frame_ms", "window_ms", "voiced_threshold", "amplitude_threshold", "lpc_order"):
        assert parameters[name].default == vocalyse.DEFAULTS[name]
        assert repr(parameters[name].default) == repr(vocalyse.DEFAULTS[name])
    assert parameters["track"].default is True and parameters["convert"].default is True
    # Every analysis line of the condition table is a keyword, by its name there.
    for function in (vocalyse.analyse, vocalyse.analyse_samples, vocalyse.intervals):
        assert set(vocalyse.CONDITIONS) - {"pixels_per_frame"} <= \
            set(inspect.signature(function).parameters), function
    assert "frame_ms=10.0" in str(inspect.signature(vocalyse.analyse))
    assert inspect.signature(vocalyse.intervals).parameters["window_ms"].default == \
        vocalyse.DEFAULTS["window_ms"]

    frames = vocalyse.analyse("speech.wav")
    rate = frames.attrs["sample_rate"]
    assert rate == 16000
    assert frames.attrs["frame_length"] == int(rate * vocalyse.DEFAULTS["frame_ms"] / 1000 + 0.5)
    # The window of the range found: two periods of its lowest pitch, at most
    # the first pass's.
    assert frames.attrs["window_length"] <= int(rate * vocalyse.DEFAULTS["window_ms"] / 1000 + 0.5)
    assert frames.attrs["track"] and "voicing_probability" in frames
    assert frames.attrs["pitch_range_source"].startswith("--auto-range")
    assert set(frames.attrs["defaults"]) >= {"frame_ms", "window_ms", "lpc_order", "auto_range"}


def test_a_condition_file_in_the_folder_is_not_read_unless_named(folder, tmp_path_factory):
    (folder / "vocset.cfg").write_text(ODD_CONDITIONS)
    here = vocalyse.analyse("speech.wav")
    empty = tmp_path_factory.mktemp("empty")
    shutil.copy(folder / "speech.wav", empty / "speech.wav")
    os.chdir(empty)
    assert same_rows(vocalyse.analyse("speech.wav"), here)
    os.chdir(folder)
    named = vocalyse.analyse("speech.wav", "vocset.cfg")
    assert named.attrs["frame_length"] == 551 and named.attrs["lpc_order"] == 8
    assert named.attrs["defaults"] == ()


# (keywords over a named file, the attrs they give)
OVER_A_FILE = [
    # A keyword given at the value of its default still overrides the file.
    ({"frame_ms": 10.0}, {"frame_length": 221, "window_length": 1103}),
    ({"lpc_order": 10, "amplitude_threshold": 0}, {"lpc_order": 10, "amplitude_threshold": 0}),
    ({}, {"frame_length": 551, "lpc_order": 8, "amplitude_threshold": 300}),
]


@pytest.mark.parametrize("keywords, attrs", OVER_A_FILE)
def test_keywords_override_a_named_file_even_at_their_default(folder, keywords, attrs):
    (folder / "odd.cfg").write_text(ODD_CONDITIONS)
    frames = vocalyse.analyse("speech.wav", "odd.cfg", track=False, **keywords)
    assert {name: frames.attrs[name] for name in attrs} == attrs


def test_rate_is_a_deprecated_name_of_resample_to(folder):
    with pytest.warns(DeprecationWarning, match="resample_to="):
        old = vocalyse.analyse("speech.wav", "vocset.cfg", rate=16000, track=False)
    new = vocalyse.analyse("speech.wav", "vocset.cfg", resample_to=16000, track=False)
    assert old.attrs["sample_rate"] == 16000 and same_rows(old, new)


def test_high_rates_are_resampled_for_the_default_window(folder, tool):
    samples, rate = read_wav(folder / "speech.wav")
    write_wav(folder / "high.wav", np.repeat(samples, 2), 44100)
    frames = vocalyse.analyse("high.wav")
    assert frames.attrs["sample_rate"] == 16000
    from_array = vocalyse.analyse_samples(np.repeat(samples, 2), 44100)
    assert from_array.attrs["sample_rate"] == 16000
    # Named conditions keep the recording's rate.
    assert vocalyse.analyse("high.wav", "vocset.cfg").attrs["sample_rate"] == 44100


# --- exceptions ---------------------------------------------------------

def speech_as(folder, name, container, encoding="pcm16"):
    samples, rate = read_wav(folder / "speech.wav")
    write_sound_file(folder / name, samples, rate, container, encoding)


# (the file, how it is written): each holds the example's 16-bit words exactly.
LAYOUTS = [
    ("list_chunk.wav", lambda f, s, r: write_wav_with_list_chunk(f, s, r)),
    ("pcm24.wav", lambda f, s, r: write_sound_file(f, s, r, "wav", "pcm24")),
    ("float.wav", lambda f, s, r: write_float_wav(f, s / 32768.0, r)),
    ("extensible.wav", lambda f, s, r: write_sound_file(f, s, r, "wavex")),
    ("speech.flac", lambda f, s, r: write_sound_file(f, s, r, "flac")),
    ("speech.aiff", lambda f, s, r: write_sound_file(f, s, r, "aiff", "pcm24")),
    ("two_channels.wav", lambda f, s, r: write_sound_file(f, np.stack([s, s], axis=1), r)),
]


@pytest.mark.parametrize("name, write", LAYOUTS, ids=[layout[0] for layout in LAYOUTS])
@pytest.mark.parametrize("track", [True, False])
def test_every_layout_is_read_whole_as_the_canonical_wav(folder, name, write, track):
    samples, rate = read_wav(folder / "speech.wav")
    write(folder / name, samples, rate)
    expected = vocalyse.analyse("speech.wav", track=track)
    with warnings.catch_warnings():
        warnings.simplefilter("error", vocalyse.Hint)
        if name == "two_channels.wav" and track:
            with pytest.warns(vocalyse.Hint, match=r"channel=N takes channel N alone"):
                frames = vocalyse.analyse(name, track=track)
        else:
            frames = vocalyse.analyse(name, track=track)
    assert same_rows(frames, expected)


# An option in the command line's spelling.
COMMAND_LINE_SPELLING = re.compile(r"(?<![\w*] )--[a-z]")

# (name, set-up, call, classes, message, a hint's words, file named)
REFUSALS = [
    ("missing_recording", None, lambda: vocalyse.analyse("missing.wav"),
     (vocalyse.NotFoundError, FileNotFoundError), "** Error to open missing.wav **", None,
     "missing.wav"),
    ("missing_conditions", None, lambda: vocalyse.analyse("speech.wav", "missing.cfg"),
     (vocalyse.NotFoundError, FileNotFoundError),
     "** Error to open configuration file:missing.cfg **", None, "missing.cfg"),
    ("folder", lambda f: (f / "folder.wav").mkdir(), lambda: vocalyse.analyse("folder.wav"),
     (vocalyse.IsAFolderError, IsADirectoryError), "** Error to open folder.wav **", None,
     "folder.wav"),
    ("flac_not_converted", lambda f: speech_as(f, "speech.flac", "flac"),
     lambda: vocalyse.analyse("speech.flac", convert=False, track=False),
     (vocalyse.FormatError, ValueError), "** vocalyse does not support stereo data. **",
     "vocalyse.analyse('speech.flac', convert=True)", "speech.flac"),
    ("24_bit_not_converted", lambda f: speech_as(f, "s24.wav", "wav", "pcm24"),
     lambda: vocalyse.analyse("s24.wav", convert=False, track=False),
     (vocalyse.FormatError, ValueError), "** vocalyse only supports 16-bit data. **",
     "convert=True", "s24.wav"),
    ("threshold_out_of_range", None, lambda: vocalyse.analyse("speech.wav", voiced_threshold=2.0),
     (vocalyse.InvalidValueError, ValueError), "** Illegal file data #7 **",
     "voiced_threshold=2.0: reads as 2.0; from 0 to 1.5", "speech.wav"),
    ("window_too_long", None, lambda: vocalyse.analyse("speech.wav", "vocset.cfg", window_ms=200),
     (vocalyse.InvalidValueError, ValueError), "** Illegal value for --window-ms **",
     "window_ms=200 is 4410 samples at 22050 Hz", "speech.wav"),
    ("threshold_not_finite", None,
     lambda: vocalyse.analyse("speech.wav", voiced_threshold=float("inf")),
     (vocalyse.InvalidValueError, ValueError), "** Illegal value for voiced_threshold **",
     "from 0 to 1.5", None),
    ("resample_to_out_of_range", None, lambda: vocalyse.analyse("speech.wav", resample_to=5),
     (vocalyse.InvalidValueError, ValueError), "** Illegal value for --rate **",
     "resample_to is the rate to resample to", "speech.wav"),
    ("pitch_below_served", None,
     lambda: vocalyse.analyse("speech.wav", "vocset.cfg", min_pitch=20),
     (vocalyse.InvalidValueError, ValueError), "** Illegal value for --min-pitch **",
     "min_pitch=", "speech.wav"),
    ("tracked_reads_through_libsndfile", None,
     lambda: vocalyse.analyse("speech.wav", convert=False),
     (vocalyse.InvalidValueError, ValueError), "** convert=False cannot be used with track=True **",
     "track=False", None),
    ("options_together", None,
     lambda: vocalyse.analyse("speech.wav", use_voiced_threshold=True),
     (vocalyse.InvalidValueError, ValueError),
     "** Option --use-voiced-threshold cannot be used with --track **",
     "use_voiced_threshold=True and track=True", "speech.wav"),
    ("not_finite_samples", None,
     lambda: vocalyse.analyse_samples(np.array([0.0, np.nan, 0.5]), 16000),
     (vocalyse.InvalidValueError, ValueError), "** Illegal value for samples **", "not finite",
     "<array>"),
    ("unscaled_floats", None,
     lambda: vocalyse.analyse_samples(np.array([0.0, 1200.0, -3000.0]), 16000),
     (vocalyse.InvalidValueError, ValueError), "** Illegal value for samples **", "scale=32768",
     "<array>"),
    ("channel_of_the_array", None,
     lambda: vocalyse.analyse_samples(np.zeros((100, 2), np.int16), 16000, channel=3),
     (vocalyse.InvalidValueError, ValueError), "** Illegal value for --channel **",
     "channel= takes 1 to 2", "<array>"),
    ("too_short_for_a_wav", lambda f: (f / "tiny.wav").write_bytes(b"RIFF"),
     lambda: vocalyse.analyse("tiny.wav", convert=False, track=False),
     (vocalyse.FormatError, ValueError), "** Too short data for WAV file **", None, "tiny.wav"),
]


@pytest.mark.parametrize("name, setup, call, classes, message, hint, file", REFUSALS,
                         ids=[r[0] for r in REFUSALS])
def test_refusals_raise_the_python_exception_that_fits(folder, name, setup, call, classes,
                                                       message, hint, file):
    if setup:
        setup(folder)
    with pytest.raises(vocalyse.Error) as raised:
        call()
    error = raised.value
    assert isinstance(error, classes)
    assert error.message.strip() == message
    assert all(line.startswith("Hint: ") for line in error.hints)
    assert not any(COMMAND_LINE_SPELLING.search(line) for line in error.hints), error.hints
    if hint:
        assert any(hint in line for line in error.hints), error.hints
    if isinstance(error, OSError):
        assert error.filename == file and error.errno in (errno.ENOENT, errno.EISDIR)
    elif file is not None:
        assert error.file == file
    # A format the message misnames: the headline says what the file is.
    if name in ("flac_not_converted", "24_bit_not_converted"):
        assert error.status == 0
        assert str(error).splitlines()[0] == error.headline != error.message.strip()
        assert ("FLAC" if "flac" in name else "24 bit") in error.headline
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error) and str(copy) == str(error)
    assert (copy.message, copy.status, copy.hints, copy.file) == \
        (error.message, error.status, error.hints, error.file)


# (arguments, the TypeError's words)
WRONG_TYPES = [
    (dict(conditions=5), "conditions must be a condition file's path"),
    (dict(track="yes"), "track must be True or False"),
    (dict(lpc_order=8.5), "lpc_order must be a whole number"),
    (dict(frame_ms="10"), "frame_ms must be a number"),
    (dict(pixels_per_frame=2), "unexpected keyword argument 'pixels_per_frame'"),
]


@pytest.mark.parametrize("keywords, words", WRONG_TYPES)
def test_values_of_the_wrong_type_raise_type_error(folder, keywords, words):
    with pytest.raises(TypeError, match=words):
        vocalyse.analyse("speech.wav", **keywords)


# --- arrays -------------------------------------------------------------

def test_arrays_of_several_channels_are_averaged_or_one_is_taken_as_a_file_is(folder, tool):
    samples, rate = read_wav(folder / "speech.wav")
    stereo = np.stack([samples, (samples // 3).astype(np.int16), -samples], axis=1)
    write_channels(folder / "three.wav", stereo, rate)
    for arguments, keywords in (([], {}), (["--channel", "2"], {"channel": 2})):
        expected = vocalyse.analyse("three.wav", "vocset.cfg", track=False, **keywords)
        assert "Hint" not in tool_csv(tool, folder, ["--convert", *arguments, "three.wav",
                                                     "vocset.cfg"])
        for given in (stereo, stereo / 32768.0, stereo.astype(np.float32) / 32768):
            frames = vocalyse.analyse_samples(given, rate, "vocset.cfg", track=False, **keywords)
            assert same_rows(frames, expected), (arguments, given.dtype)


# (what the samples are, how they are given, equal to the int16 samples)
SCALED = [
    ("int16 as float64", lambda s: s.astype(np.float64), {"scale": 32768}),
    ("int32 full scale", lambda s: s.astype(np.int32) << 16, {"scale": 2.0 ** 31}),
    ("float normalised", lambda s: s / 32768.0, {}),
]


@pytest.mark.parametrize("name, given, keywords", SCALED, ids=[s[0] for s in SCALED])
def test_samples_of_any_scale_are_the_same_words(folder, name, given, keywords):
    samples, rate = read_wav(folder / "speech.wav")
    expected = vocalyse.analyse_samples(samples, rate, "vocset.cfg", track=False)
    frames = vocalyse.analyse_samples(given(samples), rate, "vocset.cfg", track=False, **keywords)
    assert same_rows(frames, expected)


def test_resampled_arrays_equal_the_resampled_file(folder, tool):
    samples, rate = read_wav(folder / "speech.wav")
    for target in (8000, 16000, 44100):
        expected = tool_csv(tool, folder, ["--rate", str(target), "speech.wav", "vocset.cfg"])
        frames = vocalyse.analyse_samples(samples, rate, "vocset.cfg", resample_to=target,
                                          track=False)
        assert frames.attrs["sample_rate"] == target
        assert len(frames) == expected.count("\n") - 1
        assert same_rows(frames, vocalyse.analyse("speech.wav", "vocset.cfg", resample_to=target,
                                                  track=False))


# --- results ------------------------------------------------------------

def test_voiced_is_a_plain_bool_that_numpy_and_scipy_take(folder):
    frames = vocalyse.analyse("speech.wav", amplitude_threshold=600)
    voiced = frames["voiced"].to_numpy()
    assert voiced.dtype == np.bool_ and np.asarray(frames.voiced).dtype == np.bool_
    assert not voiced[~frames.analysed.to_numpy()].any() and (~frames.analysed).any()
    assert len(np.where(frames.voiced)[0]) == voiced.sum() > 0
    ndimage = pytest.importorskip("scipy.ndimage")
    _, stretches = ndimage.label(frames.voiced)
    assert stretches > 1


@pytest.mark.parametrize("track", [True, False])
def test_contour_gives_pyins_arrays(folder, track):
    frames = vocalyse.analyse("speech.wav", amplitude_threshold=600, track=track)
    f0, voiced, probability, times = vocalyse.contour("speech.wav", amplitude_threshold=600,
                                                      track=track)
    assert [a.shape for a in (f0, voiced, probability, times)] == [(len(frames),)] * 4
    assert voiced.dtype == np.bool_ and f0.dtype == probability.dtype == times.dtype == np.float64
    assert np.array_equal(np.isnan(f0), ~voiced)
    assert np.array_equal(f0[voiced], frames.pitch_hz.to_numpy()[voiced])
    assert np.array_equal(times, frames.time_s.to_numpy())
    if track:
        analysed = frames.analysed.to_numpy()
        assert (probability[~analysed] == 0).all()
        assert np.array_equal(probability[analysed], frames.voicing_probability[analysed])
    else:
        assert np.isnan(probability).all()
    samples, rate = read_wav(folder / "speech.wav")
    from_array = vocalyse.contour(samples, rate, amplitude_threshold=600, track=track)
    assert np.array_equal(from_array.f0, f0, equal_nan=True)


def read_summary(path):
    """summary.csv's lines by file, each its figure fields after the (empty)
    message; the provenance fields that a batch may add are left out."""
    lines = {}
    for line in path.read_text().splitlines()[1:]:
        file, status, rest = line.split(",", 2)
        assert status == "ok", line
        lines[file] = ",".join(rest.split(",")[:1 + len(vocalyse.SUMMARY_COLUMNS)])
    return lines


def summary_fields(figures):
    """The fields of a summary line after the message, as the batch writes
    them: the numbers of summary() at the line's decimals."""
    decimals = {"duration_s": 6, "pitch_median_hz": 1, "pitch_min_hz": 0, "pitch_max_hz": 0,
                "pitch_sd_semitones": 4}
    fields = [""]
    for name in vocalyse.SUMMARY_COLUMNS:
        value = figures[name]
        if isinstance(value, int):
            fields.append(str(value))
        elif np.isnan(value):
            fields.append("")
        else:
            fields.append(f"{value:.{decimals.get(name, 3)}f}")
    return ",".join(fields)


@pytest.mark.parametrize("track", [True, False])
def test_summary_gives_the_batchs_figures(folder, tool, track):
    samples, rate = read_wav(folder / "speech.wav")
    corpus = folder / "corpus"
    corpus.mkdir()
    write_wav(corpus / "a.wav", samples, rate)
    write_wav(corpus / "b.wav", samples[: rate // 2] // 4, rate)
    write_wav(corpus / "silent.wav", np.zeros(rate, np.int16), rate)
    done = tool.run(["--batch", "out", *(["--track"] if track else []), "--conditions",
                     "vocset.cfg", "corpus"], folder)
    assert done.returncode == 0, done.stdout
    lines = read_summary(folder / "out" / "summary.csv")
    assert len(lines) == 3
    for file, rest in lines.items():
        figures = vocalyse.summary(vocalyse.analyse(file, "vocset.cfg", track=track))
        assert summary_fields(figures) == rest, file
    assert np.isnan(vocalyse.summary(vocalyse.analyse("corpus/silent.wav", "vocset.cfg"))
                    ["pitch_median_hz"])
