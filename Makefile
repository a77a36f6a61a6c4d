# The two commands of the README; both install what is missing first.
.PHONY: demo test build bench clean

demo:
	@scripts/demo.sh

test:
	@scripts/test.sh

bench:
	@scripts/bench.sh

build:
	@scripts/setup.sh && scripts/build.sh

clean:
	rm -rf build
