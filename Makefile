# Two commands do all the set-up on a fresh machine:
#   make run   - builds, then runs the tool on the bundled example
#   make test  - builds and runs the whole suite, in the release build and
#                again under AddressSanitizer and UndefinedBehaviorSanitizer
# Each installs the Debian packages it needs when they are missing.

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

# Debian packages the build and the tests need.
BUILD_PACKAGES = cmake g++ make pkg-config libpng-dev libsdl2-dev libgtest-dev libgmock-dev libbenchmark-dev
TEST_PACKAGES = xvfb xdotool x11-apps imagemagick clang libclang-rt-14-dev

.PHONY: all run test build debug deps test-deps bench fuzz install clean golden

all: build

deps:
	@scripts/ensure-packages $(BUILD_PACKAGES)

test-deps: deps
	@scripts/ensure-packages $(TEST_PACKAGES)

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

debug: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

run: build
	@mkdir -p build/pages
	cd examples && ../build/release/vocalyse --pages ../build/pages speech.wav vocset.cfg ../build/speech.txt
	@echo "result file: build/speech.txt; pages: build/pages/"

test: test-deps build debug
	ctest --preset release -j $(JOBS)
	ctest --preset debug -j $(JOBS)

bench: build
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b" || true; done

install: build
	cmake --install build/release --prefix $(PREFIX)

# Rewrites the golden page image from the current drawing (on purpose only).
golden: build
	scripts/regenerate-golden build/release/vocalyse

clean:
	rm -rf build
