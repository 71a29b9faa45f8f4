# The two commands of the project, and `make bench`, `make fuzz` and `make package` as extras.
# Everything else is in CMake and scripts/.
.PHONY: run test bench fuzz package

JOBS ?= $(shell nproc)
# The tests wait on sound servers, windows and loopback peers for about half their time, so two
# more run at once than there are cores.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 2 )))
# Seconds each fuzz target runs, and which targets (a regex of their names); JOBS of them run at
# a time.
FUZZ_TIME ?= 60
FUZZ_TARGETS ?= .

run:
	@scripts/install-deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@scripts/run-app

# The C++ files must match the tree's .clang-format, every include must follow the floors of
# tessarine/CMakeLists.txt, and code for a newer processor than the baseline must go through the
# library's vector-path dispatch. The build's and the tests' wall times are printed, and each
# translation unit that took over 30 s to compile is named (scripts/build-profile shows where).
test:
	@scripts/install-deps
	@scripts/check-format
	@scripts/check-layers
	@scripts/check-cpu-paths
	@cmake --preset test >/dev/null
	@start=$$(date +%s); cmake --build --preset test -j $(JOBS) && \
	  echo "make test: the build took $$(( $$(date +%s) - start )) s"
	@scripts/build-profile build/test --brief --warn-unit 30
	@start=$$(date +%s); scripts/with-test-services ctest --preset test -j $(TEST_JOBS); rc=$$?; \
	  echo "make test: the tests took $$(( $$(date +%s) - start )) s"; exit $$rc

# The benchmark programs, in a tree of their own (build/bench) optimized as the application ships;
# it has the tests too, whose real-speech set the bench scripts read
# (`scripts/with-test-services ctest --preset bench -R real_speech` makes it).
bench:
	@scripts/install-deps
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)

fuzz:
	@scripts/install-deps
	@JOBS=$(JOBS) scripts/fuzz $(FUZZ_TIME) '$(FUZZ_TARGETS)'

# The Debian package of the release build, tessarine_<version>_<arch>.deb in this folder, and its
# debug symbols, tessarine-dbgsym_<version>_<arch>.deb (cmake/TessarineInstall.cmake holds what
# it installs and depends on).
package:
	@scripts/install-deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@rm -rf build/package
	@cpack --config build/release/CPackConfig.cmake -B build/package >build/package.log || { cat build/package.log; exit 1; }
	@mv build/package/tessarine_*.deb build/package/tessarine-dbgsym_*.deb .
	@ls tessarine_*.deb tessarine-dbgsym_*.deb
