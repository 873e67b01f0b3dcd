"""The module against the command-line tool: the same rows value for value,
the same faults, hints and statuses; interrupts, threads and processes."""

import concurrent.futures
import multiprocessing
import os
import pathlib
import platform
import signal
import threading
import time
import warnings

import numpy as np
import pytest

import vocalyse
from conftest import read_wav, write_float_wav, write_wav

HEADING = "frame,time_s,amplitude,analysed,voiced,pitch_hz,c_max,k1"


def fixed(value, decimals):
    """A number as the tool writes it with decimals (never "-0.000"); NaN empty."""
    if np.isnan(value):
        return ""
    text = f"{float(value):.{decimals}f}"
    return text[1:] if text.startswith("-") and not text.strip("-0.") else text


def csv_text(frames):
    """The DataFrame as the tool writes its --csv table (tracked: pitch with
    three decimals and the voicing probability with four)."""
    def real(value, digits):
        return "" if np.isnan(value) else f"{float(value):.{digits}g}"

    tracked = "voicing_probability" in frames.columns
    lines = [HEADING + (",voicing_probability" if tracked else "")]
    for row in frames.itertuples(index=False):
        fields = [
            str(row.frame), f"{row.time_s:.6f}", str(row.amplitude), str(int(row.analysed)),
            str(int(row.voiced)) if row.analysed else "",
            fixed(row.pitch_hz, 3) if tracked else
            "" if np.isnan(row.pitch_hz) else str(int(row.pitch_hz)),
            real(row.c_max, 9), real(row.k1, 9)]
        if tracked:
            fields.append(fixed(row.voicing_probability, 4))
        lines.append(",".join(fields))
    return "\n".join(lines) + "\n"


def hint_lines(text):
    return [line for line in text.split("\n") if line]


# A condition file with a voicing limit of its own and quiet frames left out.
OWN_LIMIT = ("own limit\nMin. Pitch = 100\nMax. Pitch = 350\nFrame = 12.5\nWindow = 30\n"
             "Pixels = 1\nVoiced Thres = 0.5\nAmpl. Thres = 800\nLPC Order = 12\n")

# (name, command-line options, keywords, also on the array)
RUNS = [
    ("untracked", [], {"track": False}, True),
    ("untracked_canonical_reader", [], {"track": False, "convert": False}, True),
    # No condition file named: the tracked defaults of the command line.
    ("tracked_defaults", ["--track"], {}, True),
    ("own_limit", ["--use-voiced-threshold"], {"use_voiced_threshold": True, "track": False}, True),
    ("limit_unused", [], {"track": False}, True),
    ("jobs", ["--jobs", "3"], {"jobs": 3, "track": False}, True),
    ("resampled", ["--rate", "16000"], {"resample_to": 16000, "track": False}, True),
    ("tracked", ["--track"], {}, True),
    ("tracked_resampled", ["--track", "--rate", "16000", "--jobs", "2"],
     {"resample_to": 16000, "jobs": 2}, True),
    # Below the condition lines' 80 Hz, within the 67 Hz served here.
    ("pitch_options", ["--min-pitch", "70", "--max-pitch", "700"],
     {"min_pitch": 70, "max_pitch": 700, "track": False}, True),
    ("auto_range_tracked", ["--auto-range", "--track"], {"auto_range": True}, True),
    # Decimals, rounded to whole Hz for the search as the command line rounds them.
    ("decimal_pitch", ["--min-pitch", "70.4", "--max-pitch", "699.5"],
     {"min_pitch": 70.4, "max_pitch": 699.5, "track": False}, True),
]


@pytest.mark.parametrize("name, arguments, keywords, on_array", RUNS, ids=[r[0] for r in RUNS])
def test_rows_equal_the_tools_csv_for_a_file_and_its_samples(folder, tool, name, arguments,
                                                             keywords, on_array):
    conditions = "vocset.cfg"
    if name in ("own_limit", "limit_unused"):
        conditions = "own.cfg"
        (folder / conditions).write_text(OWN_LIMIT)
    elif name == "tracked_defaults":
        conditions = None
        (folder / "vocset.cfg").unlink()
    positional = ["speech.wav"] + ([conditions, "out.txt"] if conditions else [])

    # The file is read through libsndfile unless convert=False, the array
    # as the WAV reader reads the file.
    def tool_csv(*reader):
        done = tool.run([*arguments, *reader, "--csv", "tool.csv", *positional], folder)
        assert done.returncode == 0, done.stdout
        return done, (folder / "tool.csv").read_text()

    done, expected = tool_csv(*([] if keywords.get("convert") is False else ["--convert"]))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frames = vocalyse.analyse("speech.wav", conditions, **keywords)
    assert csv_text(frames) == expected
    # The hints in the spelling of the module's keywords.
    assert frames.attrs["hints"] == [line.replace("--use-voiced-threshold", "use_voiced_threshold=True")
                                     for line in hint_lines(done.stderr)]
    assert ["Hint: " + str(w.message) for w in caught if w.category is vocalyse.Hint] == \
        frames.attrs["hints"]
    dtypes = {
        "frame": "int32", "time_s": "float64", "amplitude": "int32", "analysed": "bool",
        "voiced": "bool", "pitch_hz": "float64", "c_max": "float32", "k1": "float32"}
    if keywords.get("track", True):
        dtypes["voicing_probability"] = "float64"
        assert (frames.pitch_hz.dropna() % 1 != 0).any()
    assert dict(frames.dtypes.astype(str)) == dtypes
    if on_array:
        samples, rate = read_wav(folder / "speech.wav")
        keywords = {k: v for k, v in keywords.items() if k != "convert"}
        from_array = vocalyse.analyse_samples(samples, rate, conditions, **keywords)
        assert csv_text(from_array) == tool_csv()[1]
        assert {k: v for k, v in from_array.attrs.items() if k != "file"} == \
            {k: v for k, v in frames.attrs.items() if k != "file"}
        assert from_array.attrs["file"] == "<array>"


def test_floats_are_rounded_as_the_tool_reads_a_float_file(folder, tool):
    samples, rate = read_wav(folder / "speech.wav")
    # Louder than full scale in places, and values halfway between two words.
    floats = (samples.astype(np.float64) * 1.7 + 0.5) / 32768.0
    floats[:6] = np.array([0.5, -0.5, 1.5, -1.5, 32767.5, -32768.5]) / 32768.0
    floats = floats.astype(np.float32)
    write_float_wav(folder / "float.wav", floats, rate)
    done = tool.run(["--convert", "--csv", "tool.csv", "float.wav", "vocset.cfg", "out.txt"], folder)
    assert done.returncode == 0, done.stdout
    expected = (folder / "tool.csv").read_text()

    assert list(vocalyse.pcm16(floats[:6])) == [1, -1, 2, -2, 32767, -32768]
    # Louder than full scale: given as what they hold, with their scale.
    assert csv_text(vocalyse.analyse_samples(floats * 32768, rate, "vocset.cfg", scale=32768,
                                             track=False)) == expected
    assert csv_text(vocalyse.analyse_samples(np.clip(floats, -1, 1), rate, "vocset.cfg",
                                             track=False)) == expected
    assert csv_text(vocalyse.analyse("float.wav", "vocset.cfg", track=False)) == expected


def test_conditions_by_name_equal_the_file(folder):
    from_file = vocalyse.analyse("speech.wav", "vocset.cfg", track=False)
    values = vocalyse.read_conditions("vocset.cfg")
    assert values == {"text": "female speaker, read text", "min_pitch": 120, "max_pitch": 400,
                      "frame_ms": 10.0, "window_ms": 30.0, "pixels_per_frame": 2,
                      "voiced_threshold": 0.8, "amplitude_threshold": 0, "lpc_order": 10}
    assert vocalyse.analyse("speech.wav", values, track=False).equals(from_file)
    # Keywords alone: the other values and the rate of the defaults.
    assert vocalyse.analyse("speech.wav", min_pitch=120, max_pitch=400, frame_ms=10,
                            window_ms=30, track=False).equals(
        vocalyse.analyse("speech.wav", "vocset.cfg", track=False, resample_to=16000))
    # Keywords win over the file; so a file and keywords give the keywords' run.
    narrower = vocalyse.analyse("speech.wav", "vocset.cfg", max_pitch=250, lpc_order=8,
                                track=False)
    assert narrower.attrs["max_pitch"] == 250 and narrower.attrs["lpc_order"] == 8
    assert narrower.equals(vocalyse.analyse("speech.wav", dict(values, max_pitch=250, lpc_order=8),
                                            track=False))
    assert not narrower.equals(from_file)


def test_a_value_read_otherwise_than_written_is_a_hint(folder):
    (folder / "comma.cfg").write_text("x\nmin = 120\nmax = 400\nframe = 10,5\nwindow = 30\n")
    with pytest.warns(vocalyse.Hint, match=r"reads as 10 ms: the number ends at the ','"):
        frames = vocalyse.analyse("speech.wav", "comma.cfg", track=False)
    assert frames.attrs["frame_length"] == 221
    assert vocalyse.read_conditions("comma.cfg", rate=22050)["frame_ms"] == 10.0


def write_stereo(path):
    import wave
    with wave.open(str(path), "wb") as recording:
        recording.setnchannels(2)
        recording.setsampwidth(2)
        recording.setframerate(16000)
        recording.writeframes(bytes(64000))


# (name, data file, condition file, set-up)
FAULTS = [
    ("missing_recording", "missing.wav", "vocset.cfg", None),
    ("missing_conditions", "speech.wav", "missing.cfg", None),
    ("illegal_pitch", "speech.wav", "high.cfg",
     lambda f: (f / "high.cfg").write_text("x\nMin. Pitch = 600\nMax. Pitch = 700\nF = 10\nW = 30\n")),
    ("not_enough_lines", "speech.wav", "short.cfg",
     lambda f: (f / "short.cfg").write_text("x\nMin. Pitch = 100\n")),
    ("too_short_for_wav", "tiny.wav", "vocset.cfg", lambda f: (f / "tiny.wav").write_bytes(b"RIFF")),
    ("stereo", "stereo.wav", "vocset.cfg", lambda f: write_stereo(f / "stereo.wav")),
]


@pytest.mark.parametrize("name, data, conditions, setup", FAULTS, ids=[f[0] for f in FAULTS])
def test_faults_carry_the_tools_message_status_and_hints(folder, tool, name, data, conditions,
                                                         setup):
    if setup:
        setup(folder)
    done = tool.run([data, conditions, "out.txt"], folder)
    assert done.stdout.startswith("\n** ") or done.stdout.startswith("** ")
    with pytest.raises(vocalyse.Error) as raised:
        vocalyse.analyse(data, conditions, track=False, convert=False)
    error = raised.value
    assert isinstance(error, RuntimeError)
    assert (error.message, error.status, len(error.hints)) == (
        done.stdout, done.returncode, len(hint_lines(done.stderr)))


def test_arguments_the_module_refuses(folder):
    speech, rate = read_wav(folder / "speech.wav")
    conditions = dict(min_pitch=120, max_pitch=400, frame_ms=10, window_ms=30)
    refused = [
        (lambda: vocalyse.analyse("speech.wav", resample_to=5), "** Illegal value for --rate **"),
        (lambda: vocalyse.analyse("speech.wav", channel=0), "** Illegal value for --channel **"),
        (lambda: vocalyse.analyse("speech.wav", jobs=2000), "** Illegal value for --jobs **"),
        (lambda: vocalyse.analyse("speech.wav", channel=3), "** Illegal value for --channel **"),
        (lambda: vocalyse.analyse_samples(speech, 0, **conditions), "** Illegal value for rate **"),
        (lambda: vocalyse.analyse_samples(speech.astype(np.float32) / 32768, 0, **conditions),
         "** Illegal value for rate **"),
    ]
    for call, message in refused:
        with pytest.raises(vocalyse.Error) as raised:
            call()
        assert raised.value.message == message and raised.value.status == 1
        assert raised.value.hints and raised.value.hints[0].startswith("Hint: ")
    with pytest.raises(TypeError, match="unexpected keyword argument 'tracks'"):
        vocalyse.analyse("speech.wav", tracks=True)
    with pytest.raises(TypeError, match="min_pitch must be a whole number"):
        vocalyse.analyse("speech.wav", dict(conditions, min_pitch=120.5))
    with pytest.raises(TypeError, match="int16 or floating point"):
        vocalyse.analyse_samples(speech.astype(np.int32), rate, **conditions)
    with pytest.raises(ValueError, match="1-D"):
        vocalyse.analyse_samples(np.zeros((2, 2, 2), np.int16), rate, **conditions)


def long_tone(seconds, rate=16000):
    t = np.arange(int(seconds * rate)) / rate
    return (0.3 * np.sin(2 * np.pi * 150 * t)).astype(np.float32)


def test_ctrl_c_stops_a_long_analysis_and_the_next_one_runs(folder):
    samples = vocalyse.pcm16(long_tone(1200))
    conditions = dict(min_pitch=80, max_pitch=400, frame_ms=10, window_ms=30, jobs=1)
    started = time.monotonic()
    vocalyse.analyse_samples(samples[: len(samples) // 8], 16000, **conditions)
    eighth = time.monotonic() - started

    timer = threading.Timer(0.05, signal.pthread_kill, (threading.main_thread().ident, signal.SIGINT))
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        timer.start()
        vocalyse.analyse_samples(samples, 16000, **conditions)
    stopped = time.monotonic() - started
    timer.join()
    # Stopped near its start, long before the end of the whole recording.
    assert stopped < 4 * eighth, (stopped, eighth)
    assert len(vocalyse.analyse_samples(samples[:16000], 16000, **conditions)) == 100


# openat, which the run waits in while a FIFO has no writer.
OPENAT = {"x86_64": 257, "aarch64": 56}.get(platform.machine())


def test_ctrl_c_stops_the_wait_for_a_fifo(folder):
    os.mkfifo(folder / "fifo.wav")
    main = threading.main_thread().ident
    syscall = pathlib.Path(f"/proc/self/task/{threading.get_native_id()}/syscall")
    stopped = threading.Event()

    def interrupt():
        # Ctrl-C as soon as the run waits in the open: sooner than the
        # interval between two looks at Python's signals, so that the open
        # cut short must ask at once.
        deadline = time.monotonic() + 5
        while OPENAT is not None and time.monotonic() < deadline:
            if syscall.read_text().split()[0] == str(OPENAT):
                break
            time.sleep(0.001)
        signal.pthread_kill(main, signal.SIGINT)
        # Should the interrupt not end the wait, a writer ends it (and the
        # test fails instead of hanging).
        if not stopped.wait(5):
            try:  # never waits: fails when no run waits for a writer
                os.close(os.open(folder / "fifo.wav", os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass

    helper = threading.Thread(target=interrupt)
    try:
        with pytest.raises(KeyboardInterrupt):
            helper.start()
            vocalyse.analyse("fifo.wav")
        assert not stopped.is_set() and helper.is_alive(), "the interrupt did not end the wait"
    finally:
        stopped.set()
        helper.join()


def variants(folder):
    """Four recordings of different lengths and levels."""
    speech, rate = read_wav(folder / "speech.wav")
    return [(np.tile(speech, n) // d).astype(np.int16) for n, d in ((1, 1), (2, 2), (3, 1), (1, 3))], rate


def test_threads_give_the_results_of_one_after_the_other(folder):
    recordings, rate = variants(folder)
    one_by_one = [vocalyse.analyse_samples(r, rate, "vocset.cfg", jobs=1) for r in recordings]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for _ in range(3):
            at_once = list(pool.map(
                lambda r: vocalyse.analyse_samples(r, rate, "vocset.cfg", jobs=2), recordings))
            assert all(a.equals(b) for a, b in zip(at_once, one_by_one))


def analyse_file(path):
    return vocalyse.analyse(path, "vocset.cfg", jobs=1, track=False)


@pytest.mark.parametrize("runner", ["multiprocessing", "dask"])
def test_a_corpus_across_processes(folder, runner):
    recordings, rate = variants(folder)
    paths = []
    for i, samples in enumerate(recordings):
        write_wav(folder / f"r{i}.wav", samples, rate)
        paths.append(str(folder / f"r{i}.wav"))
    expected = [analyse_file(p) for p in paths]
    if runner == "multiprocessing":
        with multiprocessing.get_context("spawn").Pool(2) as pool:
            results = pool.map(analyse_file, paths)
    else:
        bag = pytest.importorskip("dask.bag")
        results = bag.from_sequence(paths, npartitions=2).map(analyse_file).compute(
            scheduler="processes", num_workers=2)
    assert all(a.equals(b) and a.attrs == b.attrs for a, b in zip(results, expected))


# Two interval tiers over the example (5.95 s): words with an unlabelled
# stretch and a label that needs quoting, and one interval over it all.
TEXTGRID = """File type = "ooTextFile"
Object class = "TextGrid"

xmin = 0
xmax = 5.948617
tiers? <exists>
size = 2
item []:
    item [1]:
        class = "IntervalTier"
        name = "words"
        xmin = 0
        xmax = 5.948617
        intervals: size = 4
        intervals [1]:
            xmin = 0
            xmax = 1.2
            text = "one, ""two"" and"
        intervals [2]:
            xmin = 1.2
            xmax = 2.5
            text = ""
        intervals [3]:
            xmin = 2.5
            xmax = 4.1
            text = "three"
        intervals [4]:
            xmin = 4.1
            xmax = 5.948617
            text = "four"
    item [2]:
        class = "IntervalTier"
        name = "all"
        xmin = 0
        xmax = 5.948617
        intervals: size = 1
        intervals [1]:
            xmin = 0
            xmax = 5.948617
            text = "all"
"""


def interval_csv(table):
    """The intervals as the tool writes its --intervals table."""
    def field(text):
        return '"' + text.replace('"', '""') + '"' if any(c in text for c in ',"\n\r') else text

    ranged = "range_min_hz" in table.columns
    # A tracked run's pitches are decimal: the table writes them with three.
    median, extreme = (3, 3) if table.attrs["track"] else (1, 0)
    lines = [",".join(table.columns)]
    for row in table.itertuples(index=False):
        fields = [field(row.tier), str(row.index), field(row.label), fixed(row.start_s, 6),
                  fixed(row.end_s, 6), str(row.frames), str(row.voiced),
                  fixed(row.pitch_median_hz, median), fixed(row.pitch_mean_hz, 3),
                  fixed(row.pitch_sd_hz, 3), fixed(row.pitch_min_hz, extreme),
                  fixed(row.pitch_max_hz, extreme),
                  fixed(row.pitch_sd_semitones, 4), fixed(row.slope_semitones_per_s, 4)]
        if ranged:
            fields += [str(row.range_min_hz), str(row.range_max_hz)]
        lines.append(",".join(fields))
    return "\n".join(lines) + "\n"


# (name, command-line options, keywords)
INTERVAL_RUNS = [
    ("every_tier", [], {}),
    ("one_tier_empty_labels", ["--tier", "words", "--empty-labels"],
     {"tier": "words", "empty_labels": True}),
    ("pitch_options", ["--min-pitch", "100", "--max-pitch", "300"], {"min_pitch": 100, "max_pitch": 300}),
]


@pytest.mark.parametrize("name, arguments, keywords", INTERVAL_RUNS, ids=[r[0] for r in INTERVAL_RUNS])
def test_intervals_equal_the_tools_intervals_table(folder, tool, name, arguments, keywords):
    (folder / "speech.TextGrid").write_text(TEXTGRID)
    done = tool.run(["--textgrid", "speech.TextGrid", *arguments, "--intervals", "tool.csv",
                     "speech.wav", "vocset.cfg", "out.txt"], folder)
    assert done.returncode == 0, done.stdout
    expected = (folder / "tool.csv").read_text()
    table = vocalyse.intervals("speech.wav", "speech.TextGrid", "vocset.cfg", track=False,
                               **keywords)
    assert interval_csv(table) == expected
    assert table.attrs["hints"] == hint_lines(done.stderr)
    assert table["voiced"].sum() > 0 and table["tier"].dtype == object
    assert table["index"].dtype == "int64" and table["pitch_median_hz"].dtype == "float64"


def test_intervals_take_the_defaults_of_a_tracked_run_without_conditions(folder, tool):
    (folder / "speech.TextGrid").write_text(TEXTGRID)
    (folder / "vocset.cfg").unlink()
    done = tool.run(["--track", "--textgrid", "speech.TextGrid", "--intervals", "tool.csv",
                     "speech.wav"], folder)
    assert done.returncode == 0, done.stdout
    table = vocalyse.intervals("speech.wav", "speech.TextGrid")
    assert interval_csv(table) == (folder / "tool.csv").read_text()
    assert table.attrs["window_length"] == vocalyse.analyse("speech.wav").attrs["window_length"]


def test_faults_of_the_new_options_are_the_tools(folder, tool):
    (folder / "speech.TextGrid").write_text(TEXTGRID)
    cases = [
        (["--min-pitch", "60"], lambda: vocalyse.analyse("speech.wav", "vocset.cfg", min_pitch=60)),
        (["--max-pitch", "100"],
         lambda: vocalyse.analyse("speech.wav", "vocset.cfg", max_pitch=100)),
        (["--textgrid", "speech.TextGrid", "--tier", "phones", "--intervals", "i.csv"],
         lambda: vocalyse.intervals("speech.wav", "speech.TextGrid", "vocset.cfg", tier="phones")),
        (["--textgrid", "missing.TextGrid", "--intervals", "i.csv"],
         lambda: vocalyse.intervals("speech.wav", "missing.TextGrid", "vocset.cfg")),
    ]
    for arguments, call in cases:
        done = tool.run([*arguments, "speech.wav", "vocset.cfg", "out.txt"], folder)
        assert done.returncode == 1, arguments
        with pytest.raises(vocalyse.Error) as raised:
            call()
        assert (raised.value.message, raised.value.status, len(raised.value.hints)) == (
            done.stdout, done.returncode, len(hint_lines(done.stderr))), arguments
    speech, rate = read_wav(folder / "speech.wav")
    refused = [
        (lambda: vocalyse.analyse("speech.wav", min_pitch=0), "** Illegal value for --min-pitch **"),
        (lambda: vocalyse.analyse_samples(speech, rate, max_pitch=1001),
         "** Illegal value for --max-pitch **"),
        (lambda: vocalyse.analyse("speech.wav", track=True, use_voiced_threshold=True),
         "** Option --use-voiced-threshold cannot be used with --track **"),
    ]
    for call, message in refused:
        with pytest.raises(vocalyse.Error) as raised:
            call()
        assert raised.value.message == message and raised.value.status == 1
        assert raised.value.hints[0].startswith("Hint: ")
    with pytest.raises(TypeError, match="tier must be a str"):
        vocalyse.intervals("speech.wav", "speech.TextGrid", tier=1)


def test_the_options_set_the_range_of_conditions_from_keywords(folder):
    keywords = dict(frame_ms=10, window_ms=30)
    given = vocalyse.analyse("speech.wav", min_pitch=120, max_pitch=400, **keywords)
    assert given.equals(vocalyse.analyse("speech.wav", "vocset.cfg", resample_to=16000))
    assert given.attrs["pitch_range_source"] == "--min-pitch --max-pitch"
    automatic = vocalyse.analyse("speech.wav", auto_range=True, **keywords)
    assert automatic.attrs["pitch_range_source"].startswith("--auto-range from ")
    samples, rate = read_wav(folder / "speech.wav")
    assert automatic.equals(vocalyse.analyse_samples(samples, rate, auto_range=True, **keywords))


def test_pitch_from_takes_a_corrected_csv_as_the_command_line_does(folder, tool):
    # The tool's tracked CSV with its first voiced frame made unvoiced, as a
    # page exports it corrected.
    done = tool.run(["--track", "--csv", "out.csv", "speech.wav", "vocset.cfg"], folder)
    assert done.returncode == 0
    lines = (folder / "out.csv").read_text().splitlines()
    rows = [line.split(",") for line in lines[1:]]
    first = next(i for i, r in enumerate(rows) if r[4] == "1")
    rows[first][4], rows[first][5] = "0", ""
    corrected = [lines[0] + ",corrected"] + [
        ",".join(r) + (",1" if i == first else ",0") for i, r in enumerate(rows)]
    (folder / "speech.corrected.csv").write_text("\n".join(corrected) + "\n")
    frames = vocalyse.analyse("speech.wav", "vocset.cfg", pitch_from="speech.corrected.csv")
    assert not frames["voiced"][first]
    assert frames["voiced"].sum() == sum(r[4] == "1" for r in rows)
    done = tool.run(["--pitch-from", "speech.corrected.csv", "speech.wav", "vocset.cfg", "o.txt"], folder)
    with pytest.raises(vocalyse.Error) as raised:
        vocalyse.analyse("speech.wav", "vocset.cfg", track=False, pitch_from="speech.corrected.csv")
    assert (raised.value.message, raised.value.status) == (done.stdout, done.returncode) == (
        "** Error to read speech.corrected.csv **", 1)
    with pytest.raises(TypeError, match="pitch_from must be"):
        vocalyse.analyse("speech.wav", "vocset.cfg", pitch_from=5)
