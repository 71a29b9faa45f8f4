# The two commands of the project, and `make fuzz` as an extra. Everything else is in CMake and
# scripts/.
.PHONY: run test fuzz

JOBS ?= $(shell nproc)
# Seconds each fuzz target runs, and which targets (a regex of their names).
FUZZ_TIME ?= 60
FUZZ_TARGETS ?= .

run:
	@scripts/install-deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@scripts/run-app

test:
	@scripts/install-deps
	@cmake --preset test >/dev/null
	@cmake --build --preset test -j $(JOBS)
	@scripts/with-test-services ctest --preset test -j $(JOBS)

fuzz:
	@scripts/install-deps
	@JOBS=$(JOBS) scripts/fuzz $(FUZZ_TIME) '$(FUZZ_TARGETS)'
