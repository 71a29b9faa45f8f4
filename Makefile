# The two commands of the project. Everything else is in CMake and scripts/.
.PHONY: run test

JOBS ?= $(shell nproc)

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
