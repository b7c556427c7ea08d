# The two commands: `make demo` and `make test`. Both install what is missing
# (Debian packages, as root), build, and then run.

SHELL := /bin/bash
JOBS ?= 2
# `make install`: where the tool, its module, the desktop thumbnailer entry
# and the man page go (DESTDIR is prepended, for packaging).
PREFIX ?= /usr/local
DESTDIR ?=
FUZZ_SECONDS ?= 60

# What the native build, the tests, the sanitizer build and the fuzz target need
# (Cairo, fontconfig and a default font draw metafiles on Linux; libheif,
# libwebp and libjxl decode phone and web pictures, and the tests compare our
# results with those libraries' own tools, djpeg and exiftool); the desktop
# thumbnailer's test drives GNOME's thumbnail factory from Python, which runs
# the thumbnailer in a bubblewrap sandbox.
DEB_PACKAGES := cmake make g++ pkg-config clang lld libclang-rt-14-dev \
	libjpeg62-turbo-dev libpng-dev libgif-dev zlib1g-dev libtiff-dev libdeflate-dev libzip-dev \
	libcairo2-dev fontconfig fonts-dejavu-core \
	libheif-dev libwebp-dev libjxl-dev \
	libheif-examples webp libjxl-tools libjpeg-turbo-progs libimage-exiftool-perl \
	libgtest-dev libgmock-dev libbenchmark-dev \
	python3-gi gir1.2-gnomedesktop-3.0 bubblewrap shared-mime-info \
	flac opus-tools vorbis-tools ffmpeg python3-mutagen \
	libfreetype-dev fonts-liberation2 fonts-crosextra-carlito fonts-crosextra-caladea fonts-opensymbol fonts-wqy-microhei
# The Python package (pybind11 over the C interface), its tests, and trees of
# files on Dask.
DEB_PACKAGES += python3-dev pybind11-dev python3-numpy python3-pytest python3-dask python3-distributed
# The Windows modules: the MinGW-w64 cross compilers, nasm for libjpeg-turbo's
# and dav1d's SIMD code, Meson and Ninja for dav1d and lcms2, dpkg-dev to
# unpack Debian's source packages, and a headless Wine (32-bit and 64-bit);
# python3 writes the codec tests' source pictures. qemu-user, for machines
# that cannot run 32-bit code, comes from the backports suite when needed
# (scripts/wine32.sh).
WIN_PACKAGES := g++-mingw-w64-i686 g++-mingw-w64-x86-64 nasm meson ninja-build dpkg-dev python3 \
	wine wine32:i386 wine64

.PHONY: all deps build install demo test test-unit test-asan test-tsan test-fuzz test-win32 win32 win64 fuzz fuzz-build bench clean samples

# The Linux build and both Windows modules: zanPictors.wlx (32-bit hosts)
# and zanPictors.wlx64 (64-bit hosts).
all: build win32 win64

# The packages above, after the i386 architecture (32-bit Wine) and a
# deb-src entry for the codec sources (`apt-get source`), built by
# scripts/apt-sources.sh from the machine's own sources of Debian's archive.
deps:
	@if ! dpkg --print-foreign-architectures | grep -qx i386; then \
		dpkg --add-architecture i386 && apt-get update -qq; \
	fi
	@scripts/apt-sources.sh deb-src
	@missing=$$(for p in $(DEB_PACKAGES) $(WIN_PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		echo "Installing:" $$missing; \
		export DEBIAN_FRONTEND=noninteractive; \
		apt-get update -qq && apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: deps
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS)

install: build
	DESTDIR="$(DESTDIR)" cmake --install build/linux --prefix "$(PREFIX)"

demo: build
	@scripts/demo.sh build/linux samples out

test: deps test-unit test-asan test-tsan test-fuzz test-win32

# The 32-bit Windows module (build/win32/zanPictors.wlx) and its host.
win32: deps
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

# The 64-bit Windows module (build/win64/zanPictors.wlx64) and its host.
win64: deps
	cmake --preset win64 >/dev/null
	cmake --build --preset win64 -j $(JOBS)

# Both Windows modules' tests under Wine, against the Linux build's results.
# scripts/wine32.sh first makes 32-bit Wine runnable where the kernel cannot
# run 32-bit code (qemu-user through binfmt_misc), or stops with the reason.
test-win32: build win32 win64
	@scripts/wine32.sh
	ctest --preset win32
	ctest --preset win64

test-unit: build
	ctest --preset linux

test-asan: deps
	cmake --preset linux-asan >/dev/null
	cmake --build --preset linux-asan -j $(JOBS)
	ctest --preset linux-asan

# The C interface's thread tests under ThreadSanitizer: the core and the
# shared library built with it, and that one test target.
test-tsan: deps
	cmake --preset linux-tsan >/dev/null
	cmake --build --preset linux-tsan -j $(JOBS)
	ctest --preset linux-tsan

# The fuzz targets: the whole pipeline over every seed, and one per parser
# family over its own seeds (fuzz/corpus/<family>). Each input may take at
# most 2 s and the process at most 256 MB in one allocation and 512 MB
# resident: a small file that makes the core allocate or work far beyond its
# size is reported like a crash. AddressSanitizer's quarantine of freed
# memory (256 MB by default) would count towards that resident limit on its
# own after a few seconds of inputs that legitimately use tens of
# megabytes, so it is kept at 64 MB (options given in ASAN_OPTIONS come
# after it and win).
FUZZ_FAMILIES := jpeg tiff psd icon metafile tiff_decode id3 eps zip makernote chunk ole2 flashpix
FUZZ_FAMILIES += box heif
FUZZ_FAMILIES += webp psd_composite
FUZZ_FAMILIES += jxl
FUZZ_FAMILIES += jpeg_decode
FUZZ_FAMILIES += raw movie
FUZZ_FAMILIES += audio
FUZZ_TARGETS := fuzz_pipeline $(addprefix fuzz_,$(FUZZ_FAMILIES))
FUZZ_FLAGS := -malloc_limit_mb=256 -rss_limit_mb=512 -max_len=131072 -print_final_stats=1
FUZZ_TIMEOUT ?= 2
FUZZ_TEST_SECONDS ?= 8
# The short run inside `make test` shares the machine with whatever else runs
# there; its per-input limit only has to catch hangs, not slow inputs.
FUZZ_TEST_TIMEOUT ?= 10

fuzz-build: deps
	cmake --preset linux-fuzz >/dev/null
	cmake --build --preset linux-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)

# Runs every target for $(1) seconds, $(2) seconds at most per input (all of
# them, even after a finding);
# new inputs go to build/fuzz/work/<target>, findings to build/fuzz/findings/.
define run_fuzzers
	@status=0; for t in $(FUZZ_TARGETS); do \
		seeds=fuzz/corpus/$${t#fuzz_}; [ $$t = fuzz_pipeline ] && seeds=fuzz/corpus; \
		mkdir -p build/fuzz/work/$$t build/fuzz/findings; \
		echo "== $$t ($(1) s, seeds $$seeds)"; \
		ASAN_OPTIONS=quarantine_size_mb=64$${ASAN_OPTIONS:+:$$ASAN_OPTIONS} \
		build/fuzz/fuzz/$$t -max_total_time=$(1) -timeout=$(2) $(FUZZ_FLAGS) -artifact_prefix=build/fuzz/findings/$$t- \
			build/fuzz/work/$$t $$seeds || status=1; \
	done; exit $$status
endef

# A short run of every target (every seed, then random mutations), part of
# `make test`.
test-fuzz: fuzz-build
	$(call run_fuzzers,$(FUZZ_TEST_SECONDS),$(FUZZ_TEST_TIMEOUT))

# A longer run of every target (FUZZ_SECONDS each), for before a release.
fuzz: fuzz-build
	$(call run_fuzzers,$(FUZZ_SECONDS),$(FUZZ_TIMEOUT))

bench: build
	build/linux/bench/zan_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

# Regenerates the sample files (they are committed; this is how they were made).
samples: build
	build/linux/zan_make_samples samples

clean:
	rm -rf build out
