#!/usr/bin/env python3
"""vorlex against a baseline build on data that does not compress, side by
side in one run: 50 MB of random bytes, 20 MB of PNG data (the largest PNG
found on this machine, repeated) and, so that a gain there is no loss
elsewhere, the whole corpus of bench/corpus_benchmark.py as one file.

Both builds run pinned to one core, their runs interleaved (the order
swapped every round), the fastest of RUNS each by CPU time; their outputs are
compared byte for byte. The baseline is a commit (built from a git archive
into its own folder, as corpus_benchmark.py does) or a binary.

    bench/incompressible_benchmark.py VORLEX (--baseline REF | --baseline-vorlex PATH)
                                      [--runs N] [--work-dir DIR]
"""
import argparse
import random
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import corpus_benchmark as cb  # noqa: E402


def png_data(folder: Path, size: int):
    found = cb.walk_files(["/usr/share", "/usr/lib", "/usr/local", "/opt", "/root"], {".png"})
    chosen = cb.largest(found[".png"], 8 * cb.MIB)
    if not chosen:
        return None
    data = Path(chosen).read_bytes()
    path = folder / "png_repeated"
    path.write_bytes((data * (size // len(data) + 1))[:size])
    print(f"  PNG data: {chosen} ({len(data)} bytes) repeated to {size} bytes")
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("vorlex")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--baseline")
    group.add_argument("--baseline-vorlex")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--work-dir")
    args = parser.parse_args()

    work = Path(args.work_dir or tempfile.mkdtemp(prefix="incompressible-"))
    work.mkdir(parents=True, exist_ok=True)
    baseline, described = cb.build_baseline(work, args.baseline, args.baseline_vorlex)
    inputs = []
    randomPath = work / "random_50MB"
    randomPath.write_bytes(random.Random(50).randbytes(50_000_000))
    inputs.append(("random bytes", randomPath))
    png = png_data(work, 20_000_000)
    if png:
        inputs.append(("PNG data", png))
    corpus = cb.assemble_corpus(work / "corpus", 8 * cb.MIB)
    whole = work / "corpus_whole"
    with open(whole, "wb") as out:
        for path, _ in corpus:
            out.write(Path(path).read_bytes())
    inputs.append(("whole corpus", whole))

    print(f"vorlex {args.vorlex} against the baseline, {described}; one core, fastest of {args.runs}:")
    rows = cb.side_by_side(baseline, Path(args.vorlex).resolve(), inputs, work / "out", args.runs)
    if not all(identical for *_, identical in rows):
        sys.exit("the outputs differ")


if __name__ == "__main__":
    main()
