# Two commands do all the set-up on a fresh machine:
#   make run   - builds, then runs the tool on the bundled example
#   make test  - builds and runs the whole suite, in the release build and
#                again under AddressSanitizer and UndefinedBehaviorSanitizer,
#                then a smoke of every fuzz target and the Python module's tests
# make python builds the Python module into build/python
# (PYTHONPATH=build/python /usr/bin/python3 -c 'import vocalyse').
# Each installs the Debian packages it needs when they are missing.
# The builds are the presets of CMakePresets.json, each in build/<preset>:
# release (make build), debug (make debug: no sanitizers, for a debugger),
# asan (make asan: the sanitizer build the suite runs in) and fuzz
# (make fuzz-build).

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# CI (the CI environment variable set) builds with warnings as errors. The
# switch goes to the one configure through its environment and never stays
# in a build's cache: the next configure without CI builds without it.
CONFIGURE = $(if $(CI),VOCALYSE_WERROR=ON )cmake --preset
# Seconds per fuzz target: make fuzz, and the smoke inside make test.
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 5

# Debian packages the build and the tests need.
BUILD_PACKAGES = cmake g++ make pkg-config libpng-dev libsndfile1-dev libsoxr-dev libxxhash-dev libsdl2-dev \
  libgtest-dev libgmock-dev libbenchmark-dev libcairo2-dev fonts-dejavu-core nodejs libkissfft-dev
TEST_PACKAGES = xvfb xdotool x11-apps imagemagick clang libclang-rt-14-dev praat \
  poppler-utils libxml2-utils parallel chromium
# The Python module: Debian's Python (not another python3 on PATH), pybind11,
# numpy and pandas; for its tests pytest, dask and dask.distributed, mypy (the
# stubs), scipy, setuptools and venv (the sdist installed into a venv).
PYTHON ?= /usr/bin/python3
PYTHON_PACKAGES = python3-dev pybind11-dev python3-numpy python3-pandas python3-pytest python3-dask \
  python3-distributed python3-mypy python3-scipy python3-setuptools python3-wheel python3-venv

.PHONY: all run test build debug asan deps test-deps bench fuzz fuzz-build lint install clean golden \
  python python-test python-test-only python-bench

all: build

# The page of --html is bundled with npm (web/): Node.js's own npm where it
# comes with one, else Debian's.
deps:
	@scripts/ensure-packages $(BUILD_PACKAGES)
	@command -v npm >/dev/null || scripts/ensure-packages npm

test-deps: deps
	@scripts/ensure-packages $(TEST_PACKAGES)

build: deps
	$(CONFIGURE) release
	cmake --build --preset release -j $(JOBS)

debug: deps
	$(CONFIGURE) debug
	cmake --build --preset debug -j $(JOBS)

asan: deps
	$(CONFIGURE) asan
	cmake --build --preset asan -j $(JOBS)

run: build
	@mkdir -p build/pages
	cd examples && ../build/release/vocalyse --pages ../build/pages speech.wav vocset.cfg ../build/speech.txt
	@echo "result file: build/speech.txt; pages: build/pages/"
	cd tests/figures && ../../build/release/vocalyse --offscreen --track female.wav ../../examples/vocset.cfg \
	  --textgrid female.TextGrid --plot ../../docs/figure-panels.png --plot-size 960x720 --plot-scale st \
	  --plot-spectrogram --plot-pitch-panel --plot-intensity --plot-reference median
	@echo "the figure with every panel: docs/figure-panels.png"

# Each suite keeps its whole log in build/<preset>/test.log and prints what
# was left out, every failure, and one closing line.
test: test-deps build asan fuzz-build python
	@scripts/run-suite release $(JOBS)
	@scripts/run-suite asan $(JOBS)
	@fuzz/run-fuzzers $(FUZZ_SMOKE_SECONDS)
	@$(MAKE) --no-print-directory python-test-only
	@echo "make test: the release and sanitizer suites, the fuzz smoke and the Python tests passed"

# The Python module (python/) for $(PYTHON), in build/python; its CMake tree
# is build/python-cmake.
python: deps
	@scripts/ensure-packages $(PYTHON_PACKAGES)
	$(CONFIGURE) python -DPython_EXECUTABLE=$(PYTHON)
	cmake --build --preset python -j $(JOBS)

python-test: python
	@$(MAKE) --no-print-directory python-test-only

# Run from the top folder, so that python/vocalyse (without its extension)
# is not the one imported.
python-test-only:
	PYTHONPATH=build/python VOCALYSE_EXE=build/python-cmake/vocalyse $(PYTHON) -m pytest -q -p no:cacheprovider python/tests

# Four threads on four recordings against one, and the memory of an hour.
python-bench: python
	PYTHONPATH=build/python $(PYTHON) bench/python_threads.py
	PYTHONPATH=build/python $(PYTHON) bench/python_memory.py

# The libFuzzer targets: clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (the fuzz preset; its build holds the targets and the tool, no tests).
fuzz-build: test-deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

fuzz: fuzz-build
	fuzz/run-fuzzers $(FUZZ_SECONDS)

# clang-tidy over the sources, with the release build's compile commands.
lint: build
	@scripts/ensure-packages clang-tidy
	find src -name '*.cpp' | sort | xargs -P $(JOBS) -n 4 clang-tidy -p build/release --quiet --extra-arg=-Wno-unknown-warning-option

# Every benchmark program of bench/ (named *_bench), one after the other.
bench: build
	@set -e; for b in build/release/bench/*_bench; do echo "== $$b"; "$$b"; done

install: build
	cmake --install build/release --prefix $(PREFIX)

# Rewrites the golden page image from the current drawing (on purpose only).
golden: build
	scripts/regenerate-golden build/release/vocalyse

clean:
	rm -rf build
