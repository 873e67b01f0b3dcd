"""Builds the extension vocalyse._vocalyse with CMake, from the project's own
tree (the folder above this one): the same libraries as the tool. The
Python is the one that runs this file."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    """The version of project() in the top CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(vocalyse VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        package = build / "package"
        jobs = os.environ.get("VOCALYSE_JOBS", str(min(os.cpu_count() or 1, 6)))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DVOCALYSE_BUILD_PYTHON=ON", f"-DVOCALYSE_PYTHON_DIR={package}",
                        f"-DPython_EXECUTABLE={sys.executable}", "-DVOCALYSE_BUILD_TESTS=OFF",
                        "-DVOCALYSE_BUILD_BENCH=OFF", "-DVOCALYSE_WITH_SDL=OFF"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_vocalyse", "-j", jobs],
                       check=True)
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        built = next((package / "vocalyse").glob("_vocalyse*.so"))
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    packages=["vocalyse"],
    ext_modules=[Extension("vocalyse._vocalyse", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
