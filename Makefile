# The two commands of the README; both install what is missing first.
.PHONY: demo test build bench fuzz clean

demo:
	@scripts/demo.sh

test:
	@scripts/test.sh

bench:
	@scripts/bench.sh

# Long fuzzing, not part of the tests: TESSALY_FUZZ_MINUTES per target (default 10).
fuzz:
	@scripts/fuzz.sh

build:
	@scripts/setup.sh && scripts/build.sh

clean:
	rm -rf build
