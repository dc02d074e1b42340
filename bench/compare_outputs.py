#!/usr/bin/env python3
"""Checks that two vorlex builds write byte-identical output.

Runs a baseline vorlex (for example one built from an earlier commit into
its own folder) and a candidate vorlex on the benchmark corpus, the inputs
made hard for the search, and a few hundred generated inputs (sizes around
block boundaries, random bytes over small and full alphabets, text, repeated
phrases, mixed runs and copies), in the container form and in the bare form,
and compares the SHA-256 of the outputs and the exit statuses.

The baseline's hashes are kept in the work folder, keyed by the baseline
binary's own hash, so checking after every change runs only the candidate.

  bench/compare_outputs.py BASELINE_VORLEX CANDIDATE_VORLEX [--work-dir DIR] [--quick]
"""

import argparse
import hashlib
import json
import random
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import corpus_benchmark  # noqa: E402

BLOCK_SIZE = 58240
KIB = 1024


def sha(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def generated_inputs(folder: Path, count: int):
    """count seeded inputs; the same seed gives the same files everywhere."""
    folder.mkdir(parents=True, exist_ok=True)
    rng = random.Random(12)
    words = [b"a", b"an", b"the", b"of", b"vorlex", b"block", b"match", b"window", b"run",
             b"distance", b"length", b"token", b"\n", b", ", b". "]
    sizes = [0, 1, 2, 3, 4, 5, 13, 14, 15, 255, 256, 257, 1024, 8190, 8191, 8192, 8193,
             20 * KIB]
    for k in (1, 2, 3):
        sizes += [k * BLOCK_SIZE + d for d in (-2, -1, 0, 1, 2, 3)]
    paths = []

    def make(kind, size):
        if kind == "random":
            return rng.randbytes(size)
        if kind == "alphabet":
            alphabet = rng.choice([1, 2, 3, 4, 16, 64])
            return bytes(rng.randrange(alphabet) for _ in range(size))
        if kind == "text":
            out = bytearray()
            while len(out) < size:
                out += rng.choice(words) + b" "
            return bytes(out[:size])
        if kind == "phrases":
            phrases = [rng.randbytes(rng.randrange(3, 400)) for _ in range(rng.randrange(1, 12))]
            out = bytearray()
            while len(out) < size:
                piece = bytearray(rng.choice(phrases))
                if piece and rng.random() < 0.3:
                    piece[rng.randrange(len(piece))] = rng.randrange(256)
                out += piece
            return bytes(out[:size])
        # mixed: fresh bytes, runs and copies at the format's boundaries
        out = bytearray()
        edges = [1, 2, 3, 4, 5, 6, 13, 14, 29, 30, 255, 256, 269, 270, 4109, 4110,
                 8190, 8191, 8192, 8193]
        while len(out) < size:
            choice = rng.randrange(3)
            length = rng.choice(edges) if rng.random() < 0.5 else rng.randrange(1, 300)
            if choice == 0:
                out += rng.randbytes(length)
            elif choice == 1:
                out += bytes([rng.randrange(256)]) * length
            elif out:
                distance = rng.choice(edges) if rng.random() < 0.5 else rng.randrange(1, 9000)
                distance = min(distance, len(out))
                for _ in range(length):
                    out.append(out[-distance])
        return bytes(out[:size])

    kinds = ["random", "alphabet", "text", "phrases", "mixed"]
    index = 0
    while len(paths) < count:
        size = sizes[index % len(sizes)] if index < 3 * len(sizes) else rng.randrange(0, 3 * BLOCK_SIZE)
        kind = kinds[index % len(kinds)]
        path = folder / f"gen_{index:03}_{kind}_{size}"
        if not path.exists():
            path.write_bytes(make(kind, size))
        paths.append(path)
        index += 1
    return paths


def run(vorlex: Path, source: Path, target: Path, bare: bool):
    if target.exists():
        target.unlink()
    command = [str(vorlex), str(source), str(target)] + (["-bare"] if bare else [])
    result = subprocess.run(command, capture_output=True)
    return [result.returncode, result.stdout.decode("latin-1"), sha(target) if target.exists() else None]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("baseline", type=Path)
    parser.add_argument("candidate", type=Path)
    parser.add_argument("--work-dir", type=Path, default=Path("/tmp/vorlex_compare"))
    parser.add_argument("--count", type=int, default=300, help="generated inputs")
    parser.add_argument("--quick", action="store_true", help="corpus files cut to 2 MiB")
    args = parser.parse_args()

    work = args.work_dir
    work.mkdir(parents=True, exist_ok=True)
    cap = (2 if args.quick else 16) * (1 << 20)
    corpus_folder = work / ("corpus_quick" if args.quick else "corpus")
    if not corpus_folder.exists():
        corpus_benchmark.assemble_corpus(corpus_folder, cap)
    hard_folder = work / "adversarial"
    if not hard_folder.exists():
        corpus_benchmark.adversarial_inputs(hard_folder, 2 * (1 << 20))
    inputs = sorted(corpus_folder.iterdir()) + sorted(hard_folder.iterdir())
    inputs += generated_inputs(work / "generated", args.count)

    cache_path = work / f"baseline_{sha(args.baseline)[:16]}.json"
    cache = json.loads(cache_path.read_text()) if cache_path.exists() else {}
    output = work / "out.bin"
    differences = 0
    for source in inputs:
        for bare in (False, True):
            key = f"{source.parent.name}/{source.name}{' -bare' if bare else ''}"
            if key not in cache:
                cache[key] = run(args.baseline, source, output, bare)
            got = run(args.candidate, source, output, bare)
            if got != cache[key]:
                differences += 1
                print(f"DIFFERENT: {key}: baseline {cache[key]}, candidate {got}")
    cache_path.write_text(json.dumps(cache))
    print(f"{len(inputs)} inputs, 2 forms each: {differences} different")
    sys.exit(1 if differences else 0)


if __name__ == "__main__":
    main()
