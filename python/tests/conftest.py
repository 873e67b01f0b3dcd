"""Fixtures: the bundled example, recordings written by the tests, and the
command-line tool whose outputs the module must equal."""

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
