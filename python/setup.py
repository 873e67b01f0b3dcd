"""Builds the extension vocalyse._vocalyse with CMake, from the project's own
C++ tree: the folder above this one in a checkout, tree/ in the sdist (which
carries it, so that the sdist builds offline). The Python is the one that
runs this file.

    /usr/bin/python3 setup.py sdist       # dist/vocalyse-X.Y.Z.tar.gz
    ENV/bin/pip install --no-build-isolation vocalyse-X.Y.Z.tar.gz
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = pathlib.Path(__file__).resolve().parent
# The C++ tree's folder in the sdist.
TREE = "tree"

# What the tree holds of the checkout: everything CMake configures and
# builds the module from (the tests, benchmarks and fuzz targets are not
# built here).
TREE_PARTS = ("CMakeLists.txt", "CMakePresets.json", "LICENSE", "README.md", "CHANGELOG.md",
              "cmake", "src", "docs/vocalyse.1", "examples/vocset.cfg", "python/CMakeLists.txt",
              "python/vocalyse_module.cpp", "python/vocalyse")
# Files of those folders that are no source.
LEFT_OUT = re.compile(r"(^|/)(__pycache__|\.[^/]*)(/|$)|\.pyc$")


def project_root():
    """The C++ tree: the checkout above, or the sdist's copy."""
    if (HERE / TREE / "CMakeLists.txt").is_file():
        return HERE / TREE
    return HERE.parent


ROOT = project_root()


def project_version():
    """The version of project() in the top CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(vocalyse VERSION ([0-9.]+)", text).group(1)


def tree_files():
    """The files of the tree, relative to the root, sorted."""
    files = []
    for part in TREE_PARTS:
        path = ROOT / part
        if path.is_file():
            files.append(part)
            continue
        if not path.is_dir():
            raise SystemExit(f"setup.py: {path} is missing: the sdist needs the whole C++ tree")
        for folder, _, names in os.walk(path):
            for name in names:
                relative = (pathlib.Path(folder) / name).relative_to(ROOT).as_posix()
                if not LEFT_OUT.search(relative):
                    files.append(relative)
    return sorted(files)


# The page of --html as the tool embeds it (cmake/web_page.cmake): its bundle
# in web/dist/ of the tree, which then builds without Node.js or npm.
WEB_BUNDLE = ("page.js", "page.css")


def web_bundle(folder):
    """The folder holding the page's bundle: the tree's own web/dist/, or
    one built in folder by CMake (npm ci and esbuild, as a build does)."""
    if (ROOT / "web" / "dist" / WEB_BUNDLE[0]).is_file() and \
            not (ROOT / "web" / "package-lock.json").exists():
        return ROOT / "web" / "dist"
    build = pathlib.Path(folder) / "web-bundle"
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                    "-DVOCALYSE_BUILD_TESTS=OFF", "-DVOCALYSE_BUILD_BENCH=OFF",
                    "-DVOCALYSE_WITH_SDL=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "--target", "vocalyse_page_assets"], check=True,
                   stdout=subprocess.DEVNULL)
    return build / "web"


class TreeSdist(sdist):
    """The sdist with the C++ tree in tree/, the page's bundle built."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        tree = pathlib.Path(base_dir) / TREE
        for relative in tree_files():
            target = tree / relative
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / relative, target, follow_symlinks=True)
        with tempfile.TemporaryDirectory() as folder:
            bundle = web_bundle(folder)
            (tree / "web" / "dist").mkdir(parents=True, exist_ok=True)
            for name in WEB_BUNDLE:
                shutil.copy2(bundle / name, tree / "web" / "dist" / name)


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
    ext_modules=[Extension("vocalyse._vocalyse", sources=[])],
    cmdclass={"build_ext": CMakeBuild, "sdist": TreeSdist},
)
