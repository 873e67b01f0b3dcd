"""Fixtures: the bundled example, recordings written by the tests, and the
command-line tool whose outputs the module must equal."""

import ctypes
import ctypes.util
import os
import pathlib
import shutil
import struct
import subprocess
import wave

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"


def find_tool():
    """The vocalyse executable: $VOCALYSE_EXE, else one built in this tree."""
    named = os.environ.get("VOCALYSE_EXE")
    if named:
        return os.path.abspath(named)
    for build in ("python-cmake", "release"):
        candidate = ROOT / "build" / build / "vocalyse"
        if candidate.exists():
            return str(candidate)
    pytest.fail("no vocalyse executable: build it (make build) or set VOCALYSE_EXE")


class Tool:
    """Runs the command-line tool in a folder, as `vocalyse --offscreen ...`."""

    def __init__(self, executable):
        self.executable = executable

    def run(self, arguments, cwd):
        done = subprocess.run(["vocalyse", "--offscreen", *arguments], executable=self.executable,
                              cwd=cwd, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        return done


@pytest.fixture(scope="session")
def tool():
    return Tool(find_tool())


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """A scratch folder holding the example, and the current folder."""
    for name in ("speech.wav", "vocset.cfg"):
        shutil.copy(EXAMPLES / name, tmp_path / name)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def read_wav(path):
    """The 16-bit mono samples and the rate of a WAV file."""
    with wave.open(str(path)) as recording:
        frames = recording.readframes(recording.getnframes())
        return np.frombuffer(frames, dtype="<i2").astype(np.int16), recording.getframerate()


def write_wav(path, samples, rate):
    with wave.open(str(path), "wb") as recording:
        recording.setnchannels(1)
        recording.setsampwidth(2)
        recording.setframerate(rate)
        recording.writeframes(np.asarray(samples, dtype="<i2").tobytes())


def write_float_wav(path, samples, rate):
    """A 32-bit float mono WAV (format 3), which the tool reads with --convert."""
    data = np.asarray(samples, dtype="<f4").tobytes()
    header = (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
              struct.pack("<IHHIIHH", 16, 3, 1, rate, 4 * rate, 4, 32) +
              b"data" + struct.pack("<I", len(data)))
    pathlib.Path(path).write_bytes(header + data)


# libsndfile, through ctypes: the tests write the formats the tool reads with
# the library it reads them with.
SF_FORMATS = {"wav": 0x010000, "wavex": 0x130000, "flac": 0x170000, "aiff": 0x020000}
SF_ENCODINGS = {"pcm16": 0x0002, "pcm24": 0x0003, "float": 0x0006}


class _SoundInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                ("channels", ctypes.c_int), ("format", ctypes.c_int),
                ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


def write_sound_file(path, frames, rate, container="wav", encoding="pcm16"):
    """frames (samples x channels, or 1-D) of int16 words, written by
    libsndfile in container and encoding (24-bit: the words shifted up;
    float: the words over 32768), so that the file holds exactly them."""
    library = ctypes.CDLL(ctypes.util.find_library("sndfile"))
    library.sf_open.restype = ctypes.c_void_p
    library.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_SoundInfo)]
    library.sf_writef_int.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.c_int64]
    library.sf_close.argtypes = [ctypes.c_void_p]
    frames = np.asarray(frames, dtype=np.int16)
    frames = frames.reshape(len(frames), -1)
    info = _SoundInfo(0, rate, frames.shape[1], SF_FORMATS[container] | SF_ENCODINGS[encoding], 0, 0)
    handle = library.sf_open(os.fsencode(path), 0x20, ctypes.byref(info))
    assert handle, f"libsndfile cannot write {container} {encoding}"
    # Full-scale ints: the library scales them to the encoding exactly.
    words = np.ascontiguousarray(frames.astype(np.int32) << 16)
    written = library.sf_writef_int(handle, words.ctypes.data_as(ctypes.POINTER(ctypes.c_int)),
                                    len(frames))
    library.sf_close(handle)
    assert written == len(frames)


def write_wav_with_list_chunk(path, samples, rate):
    """A 16-bit mono WAV with a LIST chunk between the format and the data,
    as ffmpeg writes them."""
    data = np.asarray(samples, dtype="<i2").tobytes()
    listing = b"INFOISFT" + struct.pack("<I", 14) + b"Lavf59.27.100\0"
    chunks = (b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, 2 * rate, 2, 16) +
              b"LIST" + struct.pack("<I", len(listing)) + listing +
              b"data" + struct.pack("<I", len(data)) + data)
    pathlib.Path(path).write_bytes(b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)
