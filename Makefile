# Front door: `make run` and `make test` set up a fresh Debian 12 machine,
# build, and then run the program or every test.
BUILD ?= build
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
ARGS ?=
# Unity builds compile the sources in batches: a fresh build takes a fraction
# of the time. `make UNITY=OFF` configures a tree that rebuilds file by file.
UNITY ?= ON

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=$(UNITY)

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/app/tarrow-studio $(ARGS)

test: build
	@cd $(BUILD) && status=0 && ctest --output-on-failure -j $(JOBS) || status=$$?; \
	  bash $(CURDIR)/scripts/test-times.sh Testing/Temporary/LastTest.log; exit $$status

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || exit 1; done
	@[ -f web/node_modules/.package-lock.json ] || (cd web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
	@for b in bench/bench_*.mjs; do echo "== $$b"; node "$$b" || exit 1; done
	@for b in bench/bench_*.py; do echo "== $$b"; python3 -B "$$b" || exit 1; done

clean:
	rm -rf $(BUILD)
