# Thin wrapper over the CMake presets.
#   make              build build/inkbinder (installs missing Debian packages)
#   make test         build and run every test
#   make test-asan    the tests again under AddressSanitizer and UBSan (clang-19)
#   make test-tsan    the threaded tests and every real book under
#                     ThreadSanitizer (clang-19)
#   make install      install into $(PREFIX) (default /usr/local), honouring DESTDIR
#   make deb          build a Debian package into build/package/
#   make fuzz         build the libFuzzer targets into build-fuzz/ (clang-19);
#                     fuzz/run [SECONDS] runs them
.PHONY: all build test asan test-asan tsan test-tsan install deb fuzz clean

PREFIX ?= /usr/local

all: build

build:
	@tools/install-deps build
	@cmake --preset default >/dev/null
	@cmake --build --preset default --target inkbinder

test:
	@tools/install-deps test
	@cmake --preset default >/dev/null
	@cmake --build --preset default
	@ctest --preset default

asan:
	@tools/install-deps asan
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan

test-asan: asan
	@ctest --preset asan

tsan:
	@tools/install-deps asan
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan

test-tsan: tsan
	@ctest --preset tsan

install: build
	@DESTDIR=$(DESTDIR) cmake --install build --prefix $(PREFIX)

deb: build
	@tools/install-deps deb
	@cd build && cpack -G DEB

fuzz:
	@tools/install-deps asan
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz

clean:
	rm -rf build build-asan build-tsan build-fuzz
