"""The package as it is installed and read: its types, its documentation, its
names, python -m vocalyse, and the sdist installed without a network."""

import doctest
import inspect
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile

import numpy as np
import pytest

import vocalyse
from conftest import EXAMPLES, ROOT

TESTS = pathlib.Path(__file__).resolve().parent
MYPY_CONFIG = TESTS / "mypy.ini"
PACKAGE = pathlib.Path(vocalyse.__file__).resolve().parent


def mypy(*arguments, cwd=None):
    return subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(MYPY_CONFIG),
                           "--no-incremental", "--cache-dir", os.devnull, *arguments],
                          capture_output=True, text=True, cwd=cwd,
                          env=dict(os.environ, PYTHONPATH=str(PACKAGE.parent)))


def test_the_stubs_are_those_of_the_module():
    pytest.importorskip("mypy")
    assert (PACKAGE / "py.typed").exists() and (PACKAGE / "__init__.pyi").exists()
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--mypy-config-file",
                           str(MYPY_CONFIG), "vocalyse"], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=str(PACKAGE.parent)))
    assert done.returncode == 0, done.stdout + done.stderr


USE = '''
import numpy as np
import vocalyse

frames = vocalyse.analyse("speech.wav", min_pitch=75.5, resample_to=16000)
f0, voiced, probability, times = vocalyse.contour(np.zeros(16000), 16000, track=False)
figures: dict[str, float | int] = vocalyse.summary(frames)
try:
    vocalyse.analyse_samples(np.zeros((100, 2)), 16000, channel=2, scale=32768.0)
except FileNotFoundError as error:
    print(error.filename)
except vocalyse.InvalidValueError as error:
    print(error.message, error.status, error.hints, error.file)
'''

# (what the script does wrong, the words of mypy's error)
MISUSES = [
    ('vocalyse.analyse("x.wav", track="yes")', 'Argument "track" to "analyse"'),
    ('vocalyse.analyse("x.wav", rate_to=16000)', 'Unexpected keyword argument "rate_to"'),
    ('vocalyse.analyse_samples(np.zeros(10))', 'Missing positional argument "rate"'),
    ('x: int = vocalyse.contour("x.wav").f0', "Incompatible types in assignment"),
]


@pytest.mark.parametrize("misuse, words", [(None, None)] + MISUSES)
def test_mypy_checks_callers_with_the_stubs(tmp_path, misuse, words):
    pytest.importorskip("mypy")
    script = tmp_path / "use.py"
    script.write_text(USE + (misuse + "\n" if misuse else ""))
    done = mypy("--strict", str(script))
    if misuse is None:
        assert done.returncode == 0, done.stdout
    else:
        assert done.returncode == 1 and words in done.stdout, done.stdout


def public_names():
    return {name for name, value in vars(vocalyse).items()
            if not name.startswith("_") and not inspect.ismodule(value)
            and name not in ("annotations",)} | {"__version__"}


def test_all_names_every_public_name():
    assert sorted(vocalyse.__all__) == sorted(public_names())
    assert all(hasattr(vocalyse, name) for name in vocalyse.__all__)


FUNCTIONS = ["analyse", "analyse_samples", "contour", "summary", "intervals", "read_conditions",
             "pcm16"]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_docstrings_are_numpydoc_with_every_parameter_and_an_example(name):
    function = getattr(vocalyse, name)
    text = inspect.getdoc(function)
    sections = re.findall(r"^(\w[\w ]*)\n-+$", text, re.M)
    assert sections[:1] == ["Parameters"] and "Returns" in sections and sections[-1] == "Examples"
    documented = set()
    for line in re.findall(r"^(\*{0,2}\w[\w, ]*) :|^(\*\*\w+)$", text, re.M):
        for names in line:
            documented |= {n.strip() for n in names.split(",") if n.strip()}
    parameters = set(inspect.signature(function).parameters) - {"rate"} \
        if name == "analyse" else set(inspect.signature(function).parameters)
    if name == "contour":
        parameters = {"source", "rate", "conditions"}
        documented.discard("**keywords")
    assert parameters <= documented, parameters - documented


def test_the_docstrings_examples_run(folder):
    shutil.copytree(EXAMPLES, folder / "examples")
    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    tried = 0
    for name in FUNCTIONS + ["Error"]:
        for test in finder.find(getattr(vocalyse, name), name,
                                globs={"vocalyse": vocalyse, "np": np}):
            runner.run(test)
            tried += len(test.examples)
    assert tried > 10
    assert runner.failures == 0


# Arguments of the command line (positional files of the example).
COMMANDS = [
    ["--version"],
    [],
    ["--offscreen", "--csv", "out.csv", "speech.wav", "vocset.cfg", "out.txt"],
    ["--offscreen", "--track", "--csv", "out.csv", "speech.wav"],
    ["--offscreen", "missing.wav", "vocset.cfg", "out.txt"],
    ["--jobs", "0", "speech.wav"],
]


@pytest.mark.parametrize("arguments", COMMANDS, ids=[" ".join(a) or "usage" for a in COMMANDS])
def test_python_m_vocalyse_is_the_command_line(folder, tool, tmp_path_factory, arguments):
    def run(command, cwd):
        done = subprocess.run(command, cwd=cwd, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL,
                              env=dict(os.environ, PYTHONPATH=str(PACKAGE.parent)))
        files = {p.name: p.read_bytes() for p in pathlib.Path(cwd).iterdir() if p.is_file()}
        return done.stdout, done.returncode, done.stderr, files

    here = tmp_path_factory.mktemp("python-m")
    for name in ("speech.wav", "vocset.cfg"):
        shutil.copy(EXAMPLES / name, here / name)
    expected = run([tool.executable, *arguments], folder)
    # The tool names itself as it was started.
    expected = tuple(part.replace(tool.executable, "vocalyse") if isinstance(part, str) else part
                     for part in expected)
    assert run([sys.executable, "-m", "vocalyse", *arguments], here) == expected


def test_the_sdist_carries_the_tree_and_installs_without_a_network(tmp_path):
    """python setup.py sdist, then pip install from it into a venv that sees
    Debian's numpy and pandas, with no package index."""
    dist = tmp_path / "dist"
    subprocess.run([sys.executable, "setup.py", "-q", "sdist", "-d", str(dist)],
                   cwd=ROOT / "python", check=True, capture_output=True)
    (archive,) = dist.glob("vocalyse-*.tar.gz")
    assert archive.name == f"vocalyse-{vocalyse.__version__}.tar.gz"
    with tarfile.open(archive) as sdist:
        names = {name.split("/", 1)[1] for name in sdist.getnames() if "/" in name}
    for part in ("LICENSE", "PKG-INFO", "setup.py", "vocalyse/__init__.pyi", "vocalyse/py.typed",
                 "tree/CMakeLists.txt", "tree/src/run/run_driver.cpp",
                 "tree/python/vocalyse_module.cpp", "tree/LICENSE", "tree/web/dist/page.js",
                 "tree/web/dist/page.css"):
        assert part in names, part
    assert not any(name.startswith(("tree/tests/", "tree/build/", "tree/web/node_modules/"))
                   for name in names)
    # The bundle is built: the tree needs no npm.
    assert "tree/web/package-lock.json" not in names

    env = tmp_path / "env"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(env)],
                   check=True)
    installed = subprocess.run(
        [str(env / "bin" / "pip"), "install", "-q", "--no-index", "--no-build-isolation",
         str(archive)], capture_output=True, text=True,
        env=dict(os.environ, VOCALYSE_JOBS=os.environ.get("VOCALYSE_JOBS", "6")))
    assert installed.returncode == 0, installed.stdout + installed.stderr
    check = '''
import importlib.metadata, sys, vocalyse
assert vocalyse.__file__.startswith(sys.prefix), vocalyse.__file__
meta = importlib.metadata.metadata("vocalyse")
assert meta["License"] == "MIT", meta["License"]
assert "License :: OSI Approved :: MIT License" in meta.get_all("Classifier")
assert {"numpy", "pandas"} <= set(meta.get_all("Requires-Dist"))
print(len(vocalyse.analyse(sys.argv[1])))
'''
    done = subprocess.run([str(env / "bin" / "python"), "-c", check, str(EXAMPLES / "speech.wav")],
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) > 500
    version = subprocess.run([str(env / "bin" / "python"), "-m", "vocalyse", "--version"],
                             capture_output=True, text=True, cwd=tmp_path)
    assert version.stdout == f"vocalyse {vocalyse.__version__}\n"


def test_the_changelog_opens_with_this_version():
    headings = re.findall(r"^## (\S+)", (ROOT / "CHANGELOG.md").read_text(), re.M)
    assert headings[0] == vocalyse.__version__
    assert (ROOT / "LICENSE").read_text().startswith("MIT License")


def readme_python_commands():
    """The README's shell lines that start a Python, in the section on Python."""
    text = (ROOT / "README.md").read_text()
    section = text[text.index("## From Python"):text.index("\n## ", text.index("## From Python"))]
    return [line.strip() for line in section.split("\n")
            if line.startswith("    ") and re.search(r"\bpython3?\b|\bpip\b", line)
            and not line.strip().startswith(("import ", "from ", "#"))]


def test_the_readmes_commands_name_debians_python(tmp_path):
    commands = readme_python_commands()
    assert commands
    for command in commands:
        assert not re.search(r"(?<![/\w.-])python3\b", command.split("#")[0]), command
    # Another python3 first on the PATH (pyenv's, conda's) changes nothing.
    (tmp_path / "python3").write_text("#!/bin/sh\nexit 97\n")
    (tmp_path / "python3").chmod(0o755)
    (first,) = [c for c in commands if c.startswith("PYTHONPATH=build/python")]
    done = subprocess.run(first, shell=True, cwd=ROOT, capture_output=True, text=True,
                          env=dict(os.environ, PATH=f"{tmp_path}:{os.environ['PATH']}",
                                   PYTHONPATH=""))
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == vocalyse.__version__
