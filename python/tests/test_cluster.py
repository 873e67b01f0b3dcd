"""The README's recipe for many machines, run on this one: a dask.distributed
scheduler and two worker processes over TCP on 127.0.0.1, the corpus's figures
through vocalyse.summary, equal to the batch's summary lines."""

import os
import shlex
import signal
import socket
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import vocalyse
from conftest import ROOT, read_wav, write_wav
from test_python_use import read_summary, summary_fields

README = ROOT / "README.md"


def recipe():
    """The code blocks of the README's paragraph on many machines, in order:
    the scheduler's command, the workers' command, figures.py."""
    text = README.read_text()
    start = text.index("**Many machines.**")
    end = text.index("**Memory.**", start)
    blocks, block = [], []
    for line in text[start:end].split("\n"):
        if line.startswith("    ") or (block and not line.strip()):
            block.append(line[4:])
        elif block:
            blocks.append("\n".join(block).strip("\n") + "\n")
            block = []
    assert len(blocks) == 3, blocks
    return blocks


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start(command, env, log):
    return subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, start_new_session=True)


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


# Debian's tornado warns of its own event loop when a client starts.
@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_the_readmes_cluster_recipe_gives_the_batchs_summary(folder, tool):
    distributed = pytest.importorskip("distributed")
    scheduler, workers, script = recipe()
    port = str(free_port())
    scheduler, workers, script = (part.replace("8786", port) for part in (scheduler, workers, script))

    samples, rate = read_wav(folder / "speech.wav")
    corpus = folder / "corpus"
    (corpus / "quiet").mkdir(parents=True)
    write_wav(corpus / "a.wav", samples, rate)
    write_wav(corpus / "b.wav", np.tile(samples, 2)[: 3 * rate] // 3, rate)
    write_wav(corpus / "quiet" / "c.wav", np.zeros(rate // 2, np.int16), rate)
    write_wav(corpus / "low.wav", samples[::2], rate // 2)
    (folder / "figures.py").write_text(script)
    done = tool.run(["--batch", "out", "--track", "corpus"], folder)
    assert done.returncode == 0, done.stdout
    lines = read_summary(folder / "out" / "summary.csv")
    assert len(lines) == 4

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    processes = []
    with open(folder / "cluster.log", "w") as log:
        try:
            processes.append(start(shlex.split(scheduler), env, log))
            processes.append(start(shlex.split(workers), env, log))
            done = subprocess.run([sys.executable, "figures.py"], cwd=folder, env=env,
                                  capture_output=True, text=True, timeout=120)
            assert done.returncode == 0, done.stderr
            # Both worker processes took part in the cluster.
            with distributed.Client(f"tcp://127.0.0.1:{port}", timeout=30) as client:
                assert len(client.scheduler_info()["workers"]) == 2
        finally:
            for process in reversed(processes):
                stop(process)
    table = pd.read_csv(folder / "figures.csv", float_precision="round_trip")
    assert sorted(table.file) == sorted(lines)
    for row in table.to_dict("records"):
        figures = {name: row[name] for name in vocalyse.SUMMARY_COLUMNS}
        for name in ("sample_rate", "frames", "analysed", "voiced"):
            figures[name] = int(figures[name])
        assert summary_fields(figures) == lines[row["file"]], row["file"]
