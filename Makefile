# Thin wrapper around CMake. `make demo` and `make test` are the two commands a newcomer needs.
BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
DEMO_BUILD ?= build-demo
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test test-release test-asan bench bench-quick demo format clean fuzz

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: test-release test-asan

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) </dev/null

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
	  $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) </dev/null

bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DKEDUZA_BENCH=ON -DKEDUZA_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b" || exit 1; done
	python3 bench/run_bench.py $(BENCH_BUILD)/keduza

# The program alone (no tests, so no GoogleTest needed), then the example run
# from the command line and through the dialogue, and the small model written
# by connections (its grid file model.grb found beside the budget file); the
# outputs stay in build/demo/.
CONN_EXAMPLE = examples/by-connections
demo:
	cmake -S . -B $(DEMO_BUILD) --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DKEDUZA_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target keduza
	@examples/run_demo.sh $(DEMO_BUILD)/keduza $(BUILD)/demo
	@echo "== keduza --steps all --csv=conn-budget.csv --flows-csv=conn-flows.csv -o conn-report.txt $(CONN_EXAMPLE)/zones.txt $(CONN_EXAMPLE)/model.cbc"
	@$(DEMO_BUILD)/keduza --steps all --csv=$(BUILD)/demo/conn-budget.csv \
	  --flows-csv=$(BUILD)/demo/conn-flows.csv -o $(BUILD)/demo/conn-report.txt \
	  $(CONN_EXAMPLE)/zones.txt $(CONN_EXAMPLE)/model.cbc
	@echo "   $(BUILD)/demo/conn-report.txt, conn-budget.csv ($$(wc -l < $(BUILD)/demo/conn-budget.csv) lines), conn-flows.csv"
	@echo
	@echo "The program is $(DEMO_BUILD)/keduza. To run it as keduza (~/.local/bin on the PATH):"
	@echo "  cmake --install $(DEMO_BUILD) --prefix ~/.local"

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(DEMO_BUILD) build-fuzz

# `make fuzz` builds the libFuzzer targets and runs each for FUZZ_SECONDS on its corpus.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
	  -DKEDUZA_FUZZ=ON -DKEDUZA_TESTS=OFF -DKEDUZA_WERROR=ON \
	  -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" $(CMAKE_FLAGS) >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@for t in layout fields scan run grid list; do \
	  mkdir -p $(FUZZ_BUILD)/corpus-$$t; \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -print_final_stats=1 $(FUZZ_BUILD)/corpus-$$t fuzz/corpus/$$t 2>&1 | tail -n 12 || exit 1; \
	done
