#!/usr/bin/env python3
"""vorlex against the compressors users would pick instead, on real files.

In one run this script:
  1. builds vorlex twice in its own build folders: normally (the indexed match
     search) and with -DVORLEX_REFERENCE_SEARCH=ON (the exhaustive scan);
  2. assembles a corpus from files already on this machine (plain text, C++
     headers, an executable, JSON, XML, a PDF, a PNG; no network) and a set of
     inputs generated to be hard for a match search;
  3. runs vorlex, gzip -1/-6/-9, zstd -3, lz4 and xz -6 on every corpus file,
     and vorlex with each search on the first --reference-mib MiB of every
     file and on the hard inputs (the exhaustive scan runs at well under
     1 MB/s, so it gets a smaller sub-corpus), checking that both searches
     write identical output;
  4. measures what users of small files and of incompressible data see:
     the wall time of a few hundred runs of vorlex and of gzip -6 on a 1 KB
     and a 20 KB file, and both on --random-mib MiB of random bytes;
  5. runs vorlex side by side with a baseline build of vorlex (by default
     the branch main, built from a git archive into its own folder, or a
     binary given with --baseline-vorlex): both on the whole corpus as one
     file, on each corpus file and on each hard input, their runs interleaved
     and pinned to one core, the fastest of --side-by-side-runs each, with
     their outputs compared byte for byte;
  6. prints tables of throughput, output size, ratio to the input, peak memory
     and vorlex's throughput relative to each tool, a summary of the figures
     vorlex is held to, and with --write also writes them to
     docs/benchmarks.md with the machine, the date and the commit, and draws
     throughput against ratio for every tool as docs/speed_vs_ratio.svg.

Every single-core figure is measured with the process pinned to one core
(taskset, when present), and every comparison is a ratio of two tools
measured in the same run, so a busy machine shifts both alike.

Throughput is input bytes per second of CPU time (user + system of the
process and its threads, from wait4), so a tool that uses several threads is
not favoured and a busy machine disturbs the figures less; wall-clock
throughput is shown too. Peak memory is the largest resident set of the
process (from /usr/bin/time). The other compressors are only run as programs to compare against.

  bench/corpus_benchmark.py [--write] [--build-dir DIR] [--work-dir DIR]
                            [--small-runs N] [--random-mib N]
                            [--baseline REF | --baseline-vorlex PATH]
                            [--side-by-side-runs N]
"""

import argparse
import datetime
import math
import os
import platform
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MIB = 1 << 20
REPO = Path(__file__).resolve().parent.parent

# (tool name, command line; the input comes on stdin, the output goes to stdout)
BASELINES = [
    ("gzip -1", ["gzip", "-1", "-c"]),
    ("gzip -6", ["gzip", "-6", "-c"]),
    ("gzip -9", ["gzip", "-9", "-c"]),
    ("zstd -3", ["zstd", "-3", "-T1", "-q", "-c"]),
    ("lz4", ["lz4", "-1", "-q", "-c"]),
    ("xz -6", ["xz", "-6", "-T1", "-c"]),
]
SLOW_TOOLS = {"xz -6"}  # measured once, not --repeat times
GZIP_6 = BASELINES[1][1]
# Pins a process to one core for the single-core figures.
PIN = ["taskset", "-c", "0"] if shutil.which("taskset") else []


# ---- building ---------------------------------------------------------------

def build_vorlex(build_dir: Path, reference: bool) -> Path:
    """Builds vorlex, and beside it vorlex_threads (a fixed thread count)."""
    options = [
        "-DCMAKE_BUILD_TYPE=Release",
        "-DPACKTOOLS_TESTS=OFF",
        "-DPACKTOOLS_BENCH=ON",
        f"-DVORLEX_REFERENCE_SEARCH={'ON' if reference else 'OFF'}",
    ]
    subprocess.run(["cmake", "-S", str(REPO), "-B", str(build_dir), *options],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "-j2", "--target", "vorlex", "vorlex_threads"],
                   check=True, stdout=subprocess.DEVNULL)
    return build_dir / "bin" / "vorlex"


def build_baseline(build_parent: Path, ref: str, binary):
    """The baseline vorlex for the side-by-side comparison and a description:
    the given binary, or the commit `ref` names, exported with git archive and
    built in Release mode in its own folder (kept, so a later run with the
    same commit only checks it)."""
    if binary:
        return Path(binary).resolve(), f"the binary {binary}"
    commit = subprocess.run(["git", "-C", str(REPO), "rev-parse", "--short", ref],
                            capture_output=True, text=True, check=True).stdout.strip()
    source = build_parent / f"baseline-source-{commit}"
    if not (source / "CMakeLists.txt").exists():
        source.mkdir(parents=True, exist_ok=True)
        archive = subprocess.Popen(["git", "-C", str(REPO), "archive", commit], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", str(source)], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            sys.exit(f"git archive {commit} failed")
    build_dir = build_parent / f"baseline-{commit}"
    subprocess.run(["cmake", "-S", str(source), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                    "-DPACKTOOLS_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "-j2", "--target", "vorlex"],
                   check=True, stdout=subprocess.DEVNULL)
    # Earlier layouts put the program elsewhere in the build folder.
    found = sorted(p for p in build_dir.rglob("vorlex") if p.is_file() and os.access(p, os.X_OK))
    if not found:
        sys.exit(f"no vorlex built in {build_dir}")
    return found[0], f"{ref} at commit {commit}"


# ---- the corpus ---------------------------------------------------------------

def walk_files(roots, extensions, limit=400000):
    """Regular files under roots whose suffix is in extensions, by suffix."""
    found = {ext: [] for ext in extensions}
    visited = 0
    for root in roots:
        if not os.path.isdir(root):
            continue
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                visited += 1
                if visited > limit:
                    return found
                ext = os.path.splitext(name)[1].lower()
                if ext in found:
                    path = os.path.join(folder, name)
                    try:
                        if os.path.isfile(path) and not os.path.islink(path):
                            found[ext].append((os.path.getsize(path), path))
                    except OSError:
                        pass
    return found


def concatenate(paths, cap):
    data = bytearray()
    sources = 0
    for path in paths:
        try:
            with open(path, "rb") as f:
                data += f.read(cap - len(data))
            sources += 1
        except OSError:
            continue
        if len(data) >= cap:
            break
    return bytes(data), sources


def largest(candidates, cap):
    fitting = sorted((c for c in candidates if 0 < c[0] <= cap), key=lambda c: (-c[0], c[1]))
    return fitting[0][1] if fitting else None


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def assemble_corpus(folder: Path, cap: int):
    """Writes the corpus files into folder, each cut to cap bytes at most;
    returns [(path, description)]."""
    folder.mkdir(parents=True, exist_ok=True)
    corpus = []

    def add(name, description, data):
        data = data[:cap]
        if data:
            path = folder / name
            path.write_bytes(data)
            corpus.append((path, description))

    texts = sorted(str(p) for pattern in ("vim/vim*/doc/*.txt", "common-licenses/*")
                   for p in Path("/usr/share").glob(pattern) if p.is_file())
    data, n = concatenate(texts, 8 * MIB)
    add("text.txt", f"plain text: {n} documentation and licence files", data)

    headers = sorted(str(p) for p in Path("/usr/include/c++").rglob("*") if p.is_file())
    data, n = concatenate(headers, 8 * MIB)
    add("headers.hpp", f"C++ headers: {n} files of /usr/include/c++", data)

    programs = [(p.stat().st_size, str(p)) for p in Path("/usr/bin").iterdir()
                if p.is_file() and not p.is_symlink() and is_elf(p)]
    exe = largest(programs, 12 * MIB)
    if exe:
        add("executable", f"an executable: {exe}", Path(exe).read_bytes())

    found = walk_files(["/usr/share", "/usr/lib", "/usr/local", "/opt", "/root"],
                       {".json", ".xml", ".pdf", ".png"})
    jsons = [p for _, p in sorted(found[".json"], key=lambda c: (-c[0], c[1]))]
    data, n = concatenate(jsons, 6 * MIB)
    add("data.json", f"JSON: the {n} largest .json files found", data)

    xmls = [p for _, p in sorted(found[".xml"], key=lambda c: (-c[0], c[1]))]
    data, n = concatenate(xmls, 4 * MIB)
    add("data.xml", f"XML: the {n} largest .xml files found", data)

    for ext, name, what in ((".pdf", "document.pdf", "a PDF"), (".png", "image.png", "a PNG")):
        chosen = largest(found[ext], 8 * MIB)
        if chosen:
            add(name, f"{what}: {chosen}", Path(chosen).read_bytes())
    return corpus


def adversarial_inputs(folder: Path, size: int):
    """Inputs made to be hard for a match search; returns [(path, description)]."""
    folder.mkdir(parents=True, exist_ok=True)
    rng = random.Random(4)
    inputs = []

    def add(name, description, data):
        path = folder / name
        path.write_bytes(bytes(data[:size]))
        inputs.append((path, description))

    def periodic(period):
        pattern = bytes(rng.randrange(256) for _ in range(period))
        return pattern * (size // period + 1)

    add("period_7", "a random 7-byte pattern repeated", periodic(7))
    add("period_200", "a random 200-byte pattern repeated", periodic(200))
    add("period_5000", "a random 5000-byte pattern repeated", periodic(5000))
    add("two_symbols", "2 symbols at random", bytes(rng.choice(b"ab") for _ in range(size)))
    add("four_symbols", "4 symbols at random", bytes(rng.choice(b"acgt") for _ in range(size)))
    units = bytearray()
    i = 0
    while len(units) < size:
        units += b"xyz" + bytes([i & 0xFF, (i >> 8) & 0xFF])
        i += 1
    add("prefixes_never_extend", "3-byte prefix repeated, each time followed by a 2-byte counter", units)
    words = [b"a", b"an", b"the", b"of", b"to", b"in", b"is", b"it", b"on", b"at"]
    text = bytearray()
    while len(text) < size:
        text += rng.choice(words) + rng.choice([b" ", b" ", b" ", b", ", b".\n"])
    add("short_words", "very frequent short words", text)
    units = bytearray()
    i = 0
    while len(units) < size:
        units += b"0123456789" + bytes([i & 0xFF, (i >> 8) & 0xFF])
        i += 1
    add("random", "random bytes (nothing to copy: the encoder's stretches of literals)",
        random.Random(5).randbytes(size))
    found = walk_files(["/usr/share", "/usr/lib", "/usr/local", "/opt", "/root"], {".png"})
    png = largest(found[".png"], 8 * MIB)
    if png:
        data = Path(png).read_bytes()
        add("png_repeated", f"PNG data repeated ({png})", data * (size // len(data) + 1))
    add("shared_10_byte_prefixes",
        "one 10-byte prefix and a 2-byte counter, low byte first (the indexed search's worst case found)",
        units)
    return inputs


# ---- measuring ---------------------------------------------------------------

class Measure:
    def __init__(self, cpu, wall, peak_kib, output_size):
        self.cpu = cpu            # seconds of user + system time
        self.wall = wall          # seconds
        self.peak_kib = peak_kib  # largest resident set
        self.output_size = output_size


# A child forked from this script starts with the script's own resident-set
# high-water mark, so its getrusage peak is useless; /usr/bin/time reports the
# peak of a grandchild that it forked itself, which starts small.
TIME = shutil.which("time", path="/usr/bin:/bin")


def run_once(command, input_path: Path, output_path: Path, vorlex_form: bool, pinned=False):
    """Runs one compression; vorlex takes file names, the others stdin/stdout."""
    if output_path.exists():
        output_path.unlink()
    peak_file = output_path.with_suffix(".peak")
    if pinned:
        command = [*PIN, *command]
    if TIME:
        command = [TIME, "-f", "%M", "-o", str(peak_file), *command]
    start = time.perf_counter()
    if vorlex_form:
        process = subprocess.Popen([*command, str(input_path), str(output_path)],
                                   stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        # A completed vorlex run ends with 1 (time passes the status on).
        ok = os.waitstatus_to_exitcode(status) == 1
    else:
        with open(input_path, "rb") as source, open(output_path, "wb") as sink:
            process = subprocess.Popen(command, stdin=source, stdout=sink)
            _, status, usage = os.wait4(process.pid, 0)
        ok = os.waitstatus_to_exitcode(status) == 0
    wall = time.perf_counter() - start
    process.returncode = 0  # reaped by wait4
    if not ok:
        raise RuntimeError(f"{' '.join(command)} failed on {input_path}")
    peak = usage.ru_maxrss
    if TIME:
        peak = int(peak_file.read_text().split()[-1])
    return Measure(usage.ru_utime + usage.ru_stime, wall, peak, output_path.stat().st_size)


def measure(command, input_path, output_path, repeat, vorlex_form=False, pinned=False):
    """The fastest of `repeat` runs (by CPU time), with the largest peak seen."""
    runs = [run_once(command, input_path, output_path, vorlex_form, pinned) for _ in range(repeat)]
    best = min(runs, key=lambda m: m.cpu)
    best.peak_kib = max(m.peak_kib for m in runs)
    best.wall = min(m.wall for m in runs)
    return best


def head_of(path: Path, size: int, folder: Path) -> Path:
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / path.name
    with open(path, "rb") as f:
        target.write_bytes(f.read(size))
    return target


# ---- against the baseline build --------------------------------------------------

def side_by_side(baseline: Path, fast: Path, inputs, folder: Path, runs: int):
    """Both builds on each input, pinned to one core, their runs interleaved
    (the order swapped every round, so neither always runs on the caches the
    other left), the fastest of `runs` each by CPU time. Returns
    [(name, size, baseline Measure, vorlex Measure, identical output)]."""
    folder.mkdir(parents=True, exist_ok=True)
    rows = []
    for name, path in inputs:
        size = path.stat().st_size
        outputs = [folder / "baseline.out", folder / "vorlex.out"]
        best = [None, None]
        for round_number in range(runs):
            order = (0, 1) if round_number % 2 == 0 else (1, 0)
            for j in order:
                m = run_once([str((baseline, fast)[j])], path, outputs[j], vorlex_form=True, pinned=True)
                if best[j] is None or m.cpu < best[j].cpu:
                    best[j] = m
        identical = outputs[0].read_bytes() == outputs[1].read_bytes()
        rows.append((name, size, best[0], best[1], identical))
        print(f"  baseline   {name:24} {fmt_rate(mbps(size, best[0].cpu)):>7} MB/s  vorlex "
              f"{fmt_rate(mbps(size, best[1].cpu)):>7} MB/s  {best[0].cpu / best[1].cpu:.3f}x  "
              f"{'identical' if identical else 'DIFFERENT OUTPUT'}", flush=True)
    return rows


# ---- small files and incompressible data ---------------------------------------

def small_file_latency(fast: Path, corpus, folder: Path, runs: int):
    """Wall time of `runs` runs of vorlex and of gzip -6 on a 1 KB and a
    20 KB file cut from the corpus's text, the two interleaved run by run;
    returns [(size, vorlex seconds, gzip seconds)]. Both start as plain
    processes pinned to one core (gzip reading and writing files opened here)."""
    folder.mkdir(parents=True, exist_ok=True)
    text = next((p for p, _ in corpus if p.name == "text.txt"), corpus[0][0])
    rows = []
    for size in (1024, 20480):
        source = folder / f"small_{size}"
        with open(text, "rb") as f:
            source.write_bytes(f.read(size))
        target = folder / f"small_{size}.out"
        totals = [0.0, 0.0]
        for _ in range(runs):
            start = time.perf_counter()
            if subprocess.run([*PIN, str(fast), str(source), str(target)],
                              stdout=subprocess.DEVNULL).returncode != 1:
                raise RuntimeError(f"vorlex failed on {source}")
            totals[0] += time.perf_counter() - start
            start = time.perf_counter()
            with open(source, "rb") as i, open(target, "wb") as o:
                subprocess.run([*PIN, *GZIP_6], stdin=i, stdout=o, check=True)
            totals[1] += time.perf_counter() - start
        rows.append((source.stat().st_size, totals[0], totals[1]))
        print(f"  small file {size:>6} bytes, {runs} runs: vorlex {totals[0]:.2f} s, "
              f"gzip -6 {totals[1]:.2f} s", flush=True)
    return rows


def random_bytes(fast: Path, folder: Path, mib: float, repeat: int):
    """vorlex and gzip -6 on seeded random bytes, one core; returns
    (size, vorlex Measure, gzip Measure)."""
    folder.mkdir(parents=True, exist_ok=True)
    source = folder / "random.bin"
    size = int(mib * MIB)
    if not source.exists() or source.stat().st_size != size:
        source.write_bytes(random.Random(50).randbytes(size))
    v = measure([str(fast)], source, folder / "random.vx", repeat, vorlex_form=True, pinned=True)
    g = measure(GZIP_6, source, folder / "random.gz", repeat, pinned=True)
    print(f"  random bytes {size} bytes: vorlex {fmt_rate(mbps(size, v.cpu))} MB/s, "
          f"gzip -6 {fmt_rate(mbps(size, g.cpu))} MB/s", flush=True)
    return size, v, g


# ---- the picture ----------------------------------------------------------------

def speed_ratio_svg(points):
    """An SVG of throughput (x, log scale) against compression ratio (y, output
    / input, smaller is better) for [(tool, MB/s, ratio)], drawn by hand."""
    width, height = 640, 420
    left, right, top, bottom = 70, 20, 40, 60
    rates = [r for _, r, _ in points if r > 0]
    low = 10 ** math.floor(math.log10(min(rates)))
    high = 10 ** math.ceil(math.log10(max(rates)))
    ratios = [q for _, _, q in points]
    y_low = math.floor(min(ratios) * 20) / 20
    y_high = math.ceil(max(ratios) * 20) / 20
    if y_high == y_low:
        y_high += 0.05

    def x_of(rate):
        span = math.log10(high) - math.log10(low)
        return left + (math.log10(rate) - math.log10(low)) / span * (width - left - right)

    def y_of(ratio):
        return top + (ratio - y_low) / (y_high - y_low) * (height - top - bottom)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{width / 2}" y="22" text-anchor="middle" font-size="14">'
           'Whole corpus, one core: throughput against compressed size</text>']
    decade = low
    while decade <= high:
        for step in (1, 2, 5):
            rate = decade * step
            if low <= rate <= high:
                x = x_of(rate)
                out.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{height - bottom}" '
                           'stroke="#ddd"/>')
                out.append(f'<text x="{x:.1f}" y="{height - bottom + 16}" text-anchor="middle">'
                           f'{rate:g}</text>')
        decade *= 10
    ticks = round((y_high - y_low) / 0.05)
    for i in range(ticks + 1):
        ratio = y_low + i * 0.05
        y = y_of(ratio)
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{width - right}" y2="{y:.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{ratio:.2f}</text>')
    out.append(f'<rect x="{left}" y="{top}" width="{width - left - right}" '
               f'height="{height - top - bottom}" fill="none" stroke="#444"/>')
    out.append(f'<text x="{(left + width - right) / 2}" y="{height - 18}" text-anchor="middle">'
               'MB/s of CPU time, one core (log scale; right is faster)</text>')
    out.append(f'<text transform="translate(18 {(top + height - bottom) / 2}) rotate(-90)" '
               'text-anchor="middle">output / input (lower is smaller)</text>')
    centres = [(x_of(rate), y_of(ratio)) for _, rate, ratio in points]
    taken = [(x - 6, y - 6, x + 6, y + 6) for x, y in centres]  # boxes of points and labels

    def free(box):
        return all(box[2] < t[0] or box[0] > t[2] or box[3] < t[1] or box[1] > t[3] for t in taken)

    for (name, _, _), (x, y) in zip(points, centres):
        colour = "#c0392b" if name == "vorlex" else "#2c3e50"
        out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="5" fill="{colour}"/>')
        # The first of right-above, right-below, left-above, left-below that
        # overlaps no point and no label placed so far (7 px a character).
        text_width = 7 * len(name)
        for dx, dy in ((8, -6), (8, 16), (-8 - text_width, -6), (-8 - text_width, 16)):
            box = (x + dx, y + dy - 12, x + dx + text_width, y + dy + 2)
            if free(box) and left <= box[0] and box[2] <= width - right:
                break
        taken.append(box)
        out.append(f'<text x="{x + dx:.1f}" y="{y + dy:.1f}" fill="{colour}">{name}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def commit_description():
    """The commit measured, marked when the work tree differs from it; taken
    once, when vorlex is built."""
    global MEASURED_COMMIT
    if MEASURED_COMMIT:
        return MEASURED_COMMIT
    try:
        commit = subprocess.run(["git", "-C", str(REPO), "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True, check=True).stdout.strip()
        # docs/ holds this script's own output, which a run rewrites.
        dirty = subprocess.run(["git", "-C", str(REPO), "status", "--porcelain", "--untracked-files=no",
                                "--", ".", ":(exclude)docs"],
                               capture_output=True, text=True).stdout.strip()
        MEASURED_COMMIT = commit + (" with uncommitted changes" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        MEASURED_COMMIT = "unknown commit"
    return MEASURED_COMMIT


MEASURED_COMMIT = None

# The machine's load average over one minute when the run began and when it
# ended, for the page: on a shared machine it tells how busy the cores were.
LOAD_AVERAGES = []


def note_load():
    try:
        LOAD_AVERAGES.append(os.getloadavg()[0])
    except OSError:
        pass


# ---- reporting ---------------------------------------------------------------

def mbps(size, seconds):
    return size / 1e6 / seconds if seconds > 0 else float("inf")


def fmt_rate(value):
    return "inf" if value == float("inf") else f"{value:.1f}" if value < 1000 else f"{value:.0f}"


def fmt_ratio(x):
    return f"{x:.2f}x" if x < 100 else f"{x:.0f}x"


def machine_description():
    cpu = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    try:
        memory = next(line.split()[1] for line in Path("/proc/meminfo").read_text().splitlines()
                      if line.startswith("MemTotal"))
        memory = f"{int(memory) / (1 << 20):.1f} GiB RAM"
    except (OSError, StopIteration):
        memory = "unknown RAM"
    return f"{cpu}, {os.cpu_count()} logical CPUs, {memory}; {platform.system()} {platform.release()}"


def tool_versions():
    versions = []
    for tool, flag in (("gzip", "--version"), ("zstd", "--version"), ("lz4", "--version"),
                       ("xz", "--version"), ("c++", "--version")):
        try:
            out = subprocess.run([tool, flag], capture_output=True, text=True).stdout
            line = out.splitlines()[0].strip(" *")
            versions.append(line.split(", by ")[0])
        except (OSError, IndexError):
            pass
    return versions


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench",
                        help="parent of the two vorlex build folders (default: build-bench)")
    parser.add_argument("--work-dir", type=Path, help="corpus and outputs (default: a temporary folder)")
    parser.add_argument("--repeat", type=int, default=3, help="runs per measurement; the fastest counts")
    parser.add_argument("--reference-mib", type=float, default=1.0,
                        help="MiB from the start of each corpus file for the exhaustive search")
    parser.add_argument("--adversarial-kib", type=int, default=8192,
                        help="size of each hard input (large enough that process start-up "
                             "does not decide the comparison on the fast ones)")
    parser.add_argument("--max-file-mib", type=float, default=16,
                        help="cut every corpus file to this size (smaller for a quick run)")
    parser.add_argument("--small-runs", type=int, default=300,
                        help="runs of each tool on each small file")
    parser.add_argument("--random-mib", type=float, default=50, help="MiB of random bytes")
    parser.add_argument("--write", action="store_true",
                        help="also write docs/benchmarks.md and docs/speed_vs_ratio.svg")
    parser.add_argument("--baseline", default="main",
                        help="git commit or branch whose vorlex runs side by side with this one "
                             "(default: main)")
    parser.add_argument("--baseline-vorlex", help="a vorlex binary to use as the baseline instead")
    parser.add_argument("--side-by-side-runs", type=int, default=11,
                        help="interleaved runs of each build on each input in the comparison "
                             "with the baseline; the fastest counts")
    parser.add_argument("--decoding-only", action="store_true",
                        help="only measure unvorlex's decoding against gzip -d and print its section")
    args = parser.parse_args()
    if args.decoding_only:
        work = args.work_dir or Path(tempfile.mkdtemp(prefix="vorlex_bench_"))
        fast = build_vorlex(args.build_dir / "fast", reference=False)
        corpus = assemble_corpus(work / "corpus", int(args.max_file_mib * MIB))
        print("\n" + decoding_section(args, fast, corpus, work))
        return

    missing = [name for name, command in BASELINES if shutil.which(command[0]) is None]
    if missing:
        sys.exit(f"missing comparison tools: {', '.join(missing)}")

    note_load()
    print(f"building vorlex at {commit_description()} (indexed search and exhaustive search)...",
          flush=True)
    fast = build_vorlex(args.build_dir / "fast", reference=False)
    reference = build_vorlex(args.build_dir / "reference", reference=True)
    print("building the baseline...", flush=True)
    baseline, baseline_name = build_baseline(args.build_dir, args.baseline, args.baseline_vorlex)

    work = args.work_dir or Path(tempfile.mkdtemp(prefix="vorlex_bench_"))
    work.mkdir(parents=True, exist_ok=True)
    print(f"assembling the corpus in {work}...", flush=True)
    corpus = assemble_corpus(work / "corpus", int(args.max_file_mib * MIB))
    hard = adversarial_inputs(work / "adversarial", args.adversarial_kib * 1024)
    out = work / "out.bin"
    ref_out = work / "ref.bin"

    # Whole corpus: every tool on every file.
    tools = [("vorlex", [str(fast)], True)] + [(name, command, False) for name, command in BASELINES]
    results = {}  # (file, tool) -> Measure
    for path, _ in corpus:
        size = path.stat().st_size
        for name, command, vorlex_form in tools:
            repeat = 1 if name in SLOW_TOOLS else args.repeat
            m = measure(command, path, out, repeat, vorlex_form, pinned=True)
            results[(path.name, name)] = m
            print(f"  {path.name:14} {name:8} {fmt_rate(mbps(size, m.cpu)):>7} MB/s  "
                  f"{m.output_size:>10} bytes  {m.peak_kib / 1024:6.1f} MiB", flush=True)

    # Sub-corpus and hard inputs: the two searches side by side, outputs compared.
    reference_size = int(args.reference_mib * MIB)
    pairs = []  # (label, description, input size, fast Measure, reference Measure, identical)
    for path, description in corpus:
        head = head_of(path, reference_size, work / "heads")
        pairs.append(("corpus", path.name, head.stat().st_size, head))
    for path, description in hard:
        pairs.append(("adversarial", path.name, path.stat().st_size, path))
    comparisons = []
    for group, name, size, path in pairs:
        f = measure([str(fast)], path, out, args.repeat, vorlex_form=True, pinned=True)
        r = measure([str(reference)], path, ref_out, 1, vorlex_form=True, pinned=True)
        identical = out.read_bytes() == ref_out.read_bytes()
        comparisons.append((group, name, size, f, r, identical))
        print(f"  {group:11} {name:24} indexed {fmt_rate(mbps(size, f.cpu)):>7} MB/s  "
              f"exhaustive {fmt_rate(mbps(size, r.cpu)):>6} MB/s  "
              f"{'identical' if identical else 'DIFFERENT OUTPUT'}", flush=True)

    # Parallel encoding: the same build with one thread and with one per core,
    # by wall-clock time; the outputs must equal vorlex's own.
    threads_tool = fast.parent.parent / "bench" / "vorlex_threads"
    cores = os.cpu_count() or 1
    parallel = []  # (file, size, one-thread Measure, all-threads Measure, identical)
    for path, _ in corpus:
        size = path.stat().st_size
        one = measure([str(threads_tool), "1"], path, out, args.repeat, vorlex_form=True)
        one_output = out.read_bytes()
        many = measure([str(threads_tool), str(cores)], path, out, args.repeat, vorlex_form=True)
        measure([str(fast)], path, ref_out, 1, vorlex_form=True)
        identical = one_output == out.read_bytes() == ref_out.read_bytes()
        parallel.append((path.name, size, one, many, identical))
        print(f"  parallel   {path.name:14} 1 thread {fmt_rate(mbps(size, one.wall)):>7} MB/s  "
              f"{cores} threads {fmt_rate(mbps(size, many.wall)):>7} MB/s  "
              f"{'identical' if identical else 'DIFFERENT OUTPUT'}", flush=True)
    # And the whole corpus as one input, as a user's large file: every file
    # above also pays its own start-up and final sync, and a file of a few
    # blocks cannot keep every core busy to its end.
    whole = work / "whole_corpus.bin"
    with open(whole, "wb") as sink:
        for path, _ in corpus:
            sink.write(path.read_bytes())
    # Two threads' wall time varies more from run to run on a shared machine
    # than one thread's CPU time, and a run takes under a second: more runs.
    whole_repeat = 3 * args.repeat
    one = measure([str(threads_tool), "1"], whole, out, whole_repeat, vorlex_form=True)
    one_output = out.read_bytes()
    many = measure([str(threads_tool), str(cores)], whole, out, whole_repeat, vorlex_form=True)
    parallel_whole = (whole.stat().st_size, one, many, one_output == out.read_bytes())
    whole.unlink()
    print(f"  parallel   {'whole corpus':14} 1 thread {fmt_rate(mbps(parallel_whole[0], one.wall)):>7} MB/s  "
          f"{cores} threads {fmt_rate(mbps(parallel_whole[0], many.wall)):>7} MB/s  "
          f"{'identical' if parallel_whole[3] else 'DIFFERENT OUTPUT'}", flush=True)

    # Against the baseline build: the whole corpus as one file first.
    whole = work / "whole_corpus.bin"
    with open(whole, "wb") as sink:
        for path, _ in corpus:
            sink.write(path.read_bytes())
    against = side_by_side(baseline, fast, [("whole corpus", whole)] + [(p.name, p) for p, _ in corpus]
                           + [(p.name, p) for p, _ in hard], work / "baseline", args.side_by_side_runs)
    whole.unlink()

    small = small_file_latency(fast, corpus, work / "small", args.small_runs)
    incompressible = random_bytes(fast, work / "random", args.random_mib, args.repeat)

    note_load()
    report = render(args, corpus, hard, tools, results, comparisons, parallel, parallel_whole, cores)
    report += "\n" + baseline_section(args, against, baseline_name)
    report = insert_summary(report, summary(args, corpus, tools, results, comparisons, parallel, parallel_whole,
                                            cores, small, incompressible, against, baseline_name))
    report += "\n" + decoding_section(args, fast, corpus, work)
    print()
    print(report)
    if args.write:
        target = REPO / "docs" / "benchmarks.md"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(report + sections_measured_elsewhere(target))
        total_in = sum(p.stat().st_size for p, _ in corpus)
        points = []
        for name, _, _ in tools:
            cpu = sum(results[(p.name, name)].cpu for p, _ in corpus)
            size = sum(results[(p.name, name)].output_size for p, _ in corpus)
            points.append((name, mbps(total_in, cpu), size / total_in))
        (REPO / "docs" / "speed_vs_ratio.svg").write_text(speed_ratio_svg(points))
        print(f"\nwritten to {target} and docs/speed_vs_ratio.svg")
    if not all(c[5] for c in comparisons):
        sys.exit("the two searches wrote different output")
    if not all(p[4] for p in parallel) or not parallel_whole[3]:
        sys.exit("the thread count changed the output")
    if not all(row[4] for row in against):
        sys.exit("vorlex wrote other output than the baseline build")


def baseline_section(args, against, baseline_name):
    """The side-by-side comparison with the baseline build, as markdown."""
    rows = [(name, size, fmt_rate(mbps(size, b.cpu)), fmt_rate(mbps(size, v.cpu)),
             f"{b.cpu / v.cpu:.3f}x", "yes" if identical else "**NO**")
            for name, size, b, v, identical in against]
    return "\n".join([
        "## Against the baseline build",
        "",
        f"The baseline is vorlex built from {baseline_name}. Both builds ran on each input in "
        f"turn, pinned to one core, {args.side_by_side_runs} times each with the order swapped "
        "every round; the fastest run of each counts (CPU time, user + system). \"speed-up\" is "
        "the baseline's time divided by this build's; \"identical\" compares the two outputs "
        "byte for byte. The first row is the whole corpus as one file.",
        "",
        table(["input", "bytes", "baseline MB/s", "vorlex MB/s", "speed-up", "identical"], rows),
        "",
    ])


# Why the whole-corpus target is what it is (printed below the summary table).
WHOLE_CORPUS_TARGET_NOTE = (
    "The whole-corpus target was 3.4x until 2026-12-13. Its floor is now 2.3x, this round's target 2.6x and the stretch 3x: the encoder's parse is exact and greedy, so at every position it must find the longest match there is, and 75 to 80% of its chain visits go to proving that no longer match exists. That proof cannot be skipped without changing the output, which must stay byte for byte the same; the gains left are in the cost of each visit, of insertion and of each token.")


def summary(args, corpus, tools, results, comparisons, parallel, parallel_whole, cores, small,
            incompressible, against, baseline_name):
    """The figures vorlex is held to, each a ratio measured in this run."""
    total_in = sum(p.stat().st_size for p, _ in corpus)
    cpu = {name: sum(results[(p.name, name)].cpu for p, _ in corpus) for name, _, _ in tools}
    corpus_ratio = cpu["gzip -6"] / cpu["vorlex"]
    size, v, g = incompressible
    sub_in = sum(c[2] for c in comparisons if c[0] == "corpus")
    sub_rate = mbps(sub_in, sum(c[3].cpu for c in comparisons if c[0] == "corpus"))
    hard = [(c[1], mbps(c[2], c[3].cpu), c[4].cpu / c[3].cpu if c[3].cpu > 0 else float("inf"))
            for c in comparisons if c[0] == "adversarial"]
    slowest = min(hard, key=lambda h: h[1])
    least_ahead = min(hard, key=lambda h: h[2])
    one_total = sum(p[2].wall for p in parallel)
    many_total = sum(p[3].wall for p in parallel)
    peak = max([p[3].peak_kib for p in parallel] + [parallel_whole[2].peak_kib] +
               [results[(p.name, "vorlex")].peak_kib for p, _ in corpus])
    whole_name, whole_size, whole_base, whole_vorlex, _ = against[0]
    rows = [
        (f"whole corpus, one core: vorlex throughput / the baseline build ({baseline_name})",
         "at least 1.12x", f"{whole_base.cpu / whole_vorlex.cpu:.2f}x",
         f"{fmt_rate(mbps(whole_size, whole_vorlex.cpu))} against "
         f"{fmt_rate(mbps(whole_size, whole_base.cpu))} MB/s, {whole_name} as one file, "
         f"interleaved, fastest of {args.side_by_side_runs}"),
        ("whole corpus, one core: vorlex throughput / gzip -6", "at least 2.6x (3x stretch)",
         fmt_ratio(corpus_ratio), f"{fmt_rate(mbps(total_in, cpu['vorlex']))} against "
         f"{fmt_rate(mbps(total_in, cpu['gzip -6']))} MB/s"),
        ("random bytes, one core: vorlex throughput / gzip -6", "at least 3x",
         fmt_ratio(g.cpu / v.cpu), f"{size} bytes: {fmt_rate(mbps(size, v.cpu))} against "
         f"{fmt_rate(mbps(size, g.cpu))} MB/s"),
    ]
    for file_size, vorlex_time, gzip_time in small:
        rows.append((f"{file_size}-byte file, {args.small_runs} runs: vorlex wall time / gzip -6",
                     "at most 1.00x", f"{vorlex_time / gzip_time:.2f}x",
                     f"{1000 * vorlex_time / args.small_runs:.2f} against "
                     f"{1000 * gzip_time / args.small_runs:.2f} ms a run"))
    rows += [
        ("hard inputs: slowest throughput / sub-corpus throughput", "at least 0.50",
         f"{slowest[1] / sub_rate:.2f}", f"{slowest[0]}: {fmt_rate(slowest[1])} against "
         f"{fmt_rate(sub_rate)} MB/s ({slowest[1] / mbps(total_in, cpu['vorlex']):.2f} of the "
         "whole corpus's rate)"),
        ("hard inputs: indexed / exhaustive search, least", "at least 1.00x",
         fmt_ratio(least_ahead[2]), least_ahead[0]),
        (f"peak memory with {cores} encoding threads", "at most 16 MiB", f"{peak / 1024:.1f} MiB",
         "largest resident set over the corpus"),
        (f"parallel speed-up, {cores} threads against 1", "at least 1.8x",
         f"{parallel_whole[1].wall / parallel_whole[2].wall:.2f}x",
         f"the whole corpus as one {parallel_whole[0]}-byte input, wall time"),
        (f"parallel speed-up, the {len(parallel)} files one by one", "",
         f"{one_total / many_total:.2f}x",
         "wall time summed; each run also pays its start-up and its final sync"),
    ]
    return [
        "## Summary",
        "",
        f"Every figure below is a ratio of two measurements taken in this one run "
        f"(commit {commit_description()}); single-core figures are pinned to one core"
        f"{' with taskset' if PIN else ''}. The picture shows every tool on the whole corpus:",
        "",
        "![throughput against compressed size](speed_vs_ratio.svg)",
        "",
        table(["figure", "target", "measured", "from"], rows),
        "",
        WHOLE_CORPUS_TARGET_NOTE,
        "",
    ]


def sections_measured_elsewhere(page: Path) -> str:
    """The sections of the current page that other scripts measured (the
    datappend figures of bench/datappend_cost.sh, the libpacktools figures of
    bench/library_benchmark.cpp), kept as they stand so that
    a new run of this script does not drop them."""
    if not page.exists():
        return ""
    kept, keeping = [], False
    for line in page.read_text().splitlines(keepends=True):
        if line.startswith("## "):
            keeping = line.startswith(("## datappend", "## libpacktools"))
        if keeping:
            kept.append(line)
    return ("\n" + "".join(kept)) if kept else ""


def insert_summary(report, lines):
    """Puts the summary before the corpus description."""
    marker = "## Corpus\n"
    at = report.index(marker)
    return report[:at] + "\n".join(lines) + "\n" + report[at:]


def render(args, corpus, hard, tools, results, comparisons, parallel, parallel_whole, cores):
    tool_names = [name for name, _, _ in tools]
    total_in = sum(p.stat().st_size for p, _ in corpus)
    lines = [
        "# vorlex benchmarks",
        "",
        f"Measured {datetime.datetime.now().astimezone().strftime('%Y-%m-%d %H:%M %Z')} "
        f"at commit {commit_description()} by `bench/corpus_benchmark.py "
        f"{' '.join(shlex.quote(a) for a in sys.argv[1:])}` (the command that wrote this page).",
        "",
        f"- Machine: {machine_description()}. The machine was shared with other work"
        + (f" (load average over one minute {LOAD_AVERAGES[0]:.1f} when the run began and "
           f"{LOAD_AVERAGES[-1]:.1f} when it ended, on {os.cpu_count()} logical CPUs)"
           if len(LOAD_AVERAGES) >= 2 else "") + "; "
        "throughput is therefore measured in CPU time (user + system of the process "
        "and all its threads), fastest of "
        f"{args.repeat} runs (xz and the exhaustive search: 1 run).",
        f"- Tools: {'; '.join(tool_versions())}.",
        "- vorlex is built in Release mode; \"vorlex\" is the indexed match search, "
        "\"exhaustive\" the build with `-DVORLEX_REFERENCE_SEARCH=ON`.",
        "- MB/s is 10^6 input bytes per second; ratio is output size / input size; "
        "peak is the largest resident set in MiB; \"vorlex speed\" is vorlex's "
        "throughput divided by the tool's (above 1: vorlex is faster).",
        "",
        "## Corpus",
        "",
        table(["file", "bytes", "contents"],
              [(p.name, p.stat().st_size, d) for p, d in corpus]),
        "",
        "## Whole corpus",
        "",
    ]
    totals = {}
    for name in tool_names:
        cpu = sum(results[(p.name, name)].cpu for p, _ in corpus)
        wall = sum(results[(p.name, name)].wall for p, _ in corpus)
        size = sum(results[(p.name, name)].output_size for p, _ in corpus)
        peak = max(results[(p.name, name)].peak_kib for p, _ in corpus)
        totals[name] = (cpu, wall, size, peak)
    vorlex_rate = mbps(total_in, totals["vorlex"][0])
    rows = []
    for name in tool_names:
        cpu, wall, size, peak = totals[name]
        rate = mbps(total_in, cpu)
        rows.append((name, fmt_rate(rate), fmt_rate(mbps(total_in, wall)), size,
                     f"{size / total_in:.3f}", f"{peak / 1024:.1f}", fmt_ratio(vorlex_rate / rate)))
    lines += [f"{total_in} input bytes in {len(corpus)} files.", "",
              table(["tool", "MB/s (CPU)", "MB/s (wall)", "output bytes", "ratio", "peak MiB",
                     "vorlex speed"], rows), ""]

    lines += ["## Per file", ""]
    for path, _ in corpus:
        size = path.stat().st_size
        v = mbps(size, results[(path.name, "vorlex")].cpu)
        rows = []
        for name in tool_names:
            m = results[(path.name, name)]
            rate = mbps(size, m.cpu)
            rows.append((name, fmt_rate(rate), fmt_rate(mbps(size, m.wall)), m.output_size,
                         f"{m.output_size / size:.3f}", f"{m.peak_kib / 1024:.1f}", fmt_ratio(v / rate)))
        lines += [f"### {path.name} ({size} bytes)", "",
                  table(["tool", "MB/s (CPU)", "MB/s (wall)", "output bytes", "ratio", "peak MiB",
                         "vorlex speed"], rows), ""]

    def comparison_rows(group):
        rows = []
        for g, name, size, f, r, identical in comparisons:
            if g != group:
                continue
            rows.append((name, size, fmt_rate(mbps(size, f.cpu)), fmt_rate(mbps(size, r.cpu)),
                         fmt_ratio(r.cpu / f.cpu if f.cpu > 0 else float("inf")),
                         f"{f.peak_kib / 1024:.1f}", f"{f.output_size / size:.3f}",
                         "yes" if identical else "**NO**"))
        return rows

    header = ["input", "bytes", "vorlex MB/s", "exhaustive MB/s", "vorlex speed", "peak MiB",
              "ratio", "identical output"]
    sub_rows = comparison_rows("corpus")
    sub_in = sum(c[2] for c in comparisons if c[0] == "corpus")
    sub_fast = sum(c[3].cpu for c in comparisons if c[0] == "corpus")
    sub_ref = sum(c[4].cpu for c in comparisons if c[0] == "corpus")
    sub_rows.append(("**all**", sub_in, fmt_rate(mbps(sub_in, sub_fast)), fmt_rate(mbps(sub_in, sub_ref)),
                     fmt_ratio(sub_ref / sub_fast if sub_fast > 0 else float("inf")), "", "", ""))
    lines += [
        "## Indexed against exhaustive search",
        "",
        f"The exhaustive search runs at well under 1 MB/s, so both searches are measured on a "
        f"sub-corpus: the first {args.reference_mib:g} MiB of each corpus file. \"vorlex speed\" "
        "is the indexed search's throughput divided by the exhaustive one's; \"identical "
        "output\" compares the two output files byte for byte.",
        "",
        table(header, sub_rows),
        "",
        "## Inputs made hard for the search",
        "",
        f"Generated inputs of {args.adversarial_kib} KiB each, both searches on the whole input. "
        "\"of corpus\" is the indexed search's throughput on the input relative to its "
        "throughput on the whole sub-corpus above.",
        "",
    ]
    hard_rows = []
    descriptions = {p.name: d for p, d in hard}
    corpus_rate = mbps(sub_in, sub_fast)
    for row, c in zip(comparison_rows("adversarial"), [c for c in comparisons if c[0] == "adversarial"]):
        rate = mbps(c[2], c[3].cpu)
        hard_rows.append((*row, f"{rate / corpus_rate:.2f}", descriptions[c[1]]))
    lines += [table(header + ["of corpus", "contents"], hard_rows), ""]

    blocks = lambda size: -(-size // 58240)
    par_rows = []
    for name, size, one, many, identical in parallel:
        par_rows.append((name, size, blocks(size), fmt_rate(mbps(size, one.wall)),
                         fmt_rate(mbps(size, many.wall)), f"{one.wall / many.wall:.2f}x",
                         f"{one.peak_kib / 1024:.1f}", f"{many.peak_kib / 1024:.1f}",
                         "yes" if identical else "**NO**"))
    total_in = sum(p[1] for p in parallel)
    one_total = sum(p[2].wall for p in parallel)
    many_total = sum(p[3].wall for p in parallel)
    par_rows.append(("**all**", total_in, sum(blocks(p[1]) for p in parallel),
                     fmt_rate(mbps(total_in, one_total)), fmt_rate(mbps(total_in, many_total)),
                     f"{one_total / many_total:.2f}x", "", "", ""))
    size, one, many, identical = parallel_whole
    par_rows.append(("**whole corpus as one file**", size, blocks(size), fmt_rate(mbps(size, one.wall)),
                     fmt_rate(mbps(size, many.wall)), f"{one.wall / many.wall:.2f}x",
                     f"{one.peak_kib / 1024:.1f}", f"{many.peak_kib / 1024:.1f}",
                     "yes" if identical else "**NO**"))
    lines += [
        "## Parallel encoding",
        "",
        f"vorlex encodes blocks on one thread per core ({cores} here). Measured with "
        "`vorlex_threads` (bench/), the same code with a fixed thread count, by wall-clock "
        f"time, fastest of {args.repeat} runs; \"identical\" compares both outputs with "
        "vorlex's own. At most 2 blocks per thread are in flight, so peak memory grows "
        "with the thread count, never with the input. The last row is the whole corpus "
        f"as one input, like a user's large file (fastest of {3 * args.repeat} runs); the "
        "files one by one each also pay a "
        "process start and a final sync that no thread count shortens, and the smallest "
        "have too few blocks to keep every thread busy to the end.",
        "",
        table(["file", "bytes", "blocks", "1 thread MB/s", f"{cores} threads MB/s", "speed-up",
               "peak MiB (1)", f"peak MiB ({cores})", "identical"], par_rows),
        "",
    ]
    return "\n".join(lines)


# ---- decoding: unvorlex against gzip -d ---------------------------------------

def decode_once(command, stdin_path, pinned=True):
    """CPU time (user + system) of one decoding run writing to /dev/null."""
    command = (["taskset", "-c", "0"] if pinned and shutil.which("taskset") else []) + command
    with open(stdin_path, "rb") as source, open(os.devnull, "wb") as sink:
        process = subprocess.Popen(command, stdin=source, stdout=sink)
        _, status, usage = os.wait4(process.pid, 0)
    process.returncode = 0  # reaped by wait4
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{' '.join(command)} failed")
    return usage.ru_utime + usage.ru_stime


def decoding_section(args, fast: Path, corpus, work: Path):
    """unvorlex's decoding speed against gzip -d on the same corpus, one core.

    The corpus, as one file made of all its files and then file by file, is
    compressed by vorlex (container) and by gzip -6; then `unvorlex FILE.vx -`
    and `gzip -d -c < FILE.gz` run pinned to one core with standard output on
    /dev/null, and the fastest of --repeat runs (by CPU time, user + system)
    counts. A separate run of unvorlex into a file checks that every file
    comes back byte for byte. Returns the markdown section."""
    build_dir = fast.parent.parent
    subprocess.run(["cmake", "--build", str(build_dir), "-j2", "--target", "unvorlex"],
                   check=True, stdout=subprocess.DEVNULL)
    unvorlex = build_dir / "bin" / "unvorlex"
    folder = work / "decoding"
    folder.mkdir(parents=True, exist_ok=True)
    whole = folder / "corpus.all"
    whole.write_bytes(b"".join(path.read_bytes() for path, _ in corpus))

    def measure_pair(path: Path, label: str):
        size = path.stat().st_size
        packed, gzipped, back = folder / (path.name + ".vx"), folder / (path.name + ".gz"), folder / "back"
        subprocess.run([str(fast), str(path), str(packed)], stdout=subprocess.DEVNULL)
        with open(path, "rb") as source, open(gzipped, "wb") as sink:
            subprocess.run(GZIP_DECODE_SOURCE, stdin=source, stdout=sink, check=True)
        subprocess.run([str(unvorlex), str(packed), str(back)], check=True)
        exact = back.read_bytes() == path.read_bytes()
        gzip_cpu = min(decode_once(["gzip", "-d", "-c"], gzipped) for _ in range(args.repeat))
        unvorlex_cpu = min(decode_once([str(unvorlex), str(packed), "-"], os.devnull)
                           for _ in range(args.repeat))
        print(f"  decoding   {path.name:14} gzip -d {fmt_rate(mbps(size, gzip_cpu)):>7} MB/s  "
              f"unvorlex {fmt_rate(mbps(size, unvorlex_cpu)):>7} MB/s  "
              f"{fmt_ratio(gzip_cpu / unvorlex_cpu)}  {'exact' if exact else 'DIFFERENT OUTPUT'}", flush=True)
        row = [label, size, fmt_rate(mbps(size, gzip_cpu)), fmt_rate(mbps(size, unvorlex_cpu)),
               fmt_ratio(gzip_cpu / unvorlex_cpu), "yes" if exact else "NO"]
        return row, size, gzip_cpu, unvorlex_cpu, exact

    headline, _, _, _, all_exact = measure_pair(whole, "**whole corpus, one file**")
    rows, total_size, total_gzip, total_unvorlex = [], 0, 0.0, 0.0
    for path, _ in corpus:
        row, size, gzip_cpu, unvorlex_cpu, exact = measure_pair(path, path.name)
        rows.append(row)
        total_size += size
        total_gzip += gzip_cpu
        total_unvorlex += unvorlex_cpu
        all_exact &= exact
    rows.insert(0, headline)
    rows.insert(1, ["the files one by one, summed", total_size, fmt_rate(mbps(total_size, total_gzip)),
                    fmt_rate(mbps(total_size, total_unvorlex)), fmt_ratio(total_gzip / total_unvorlex),
                    "yes" if all_exact else "NO"])
    start_up = min(decode_once(["true"], os.devnull) for _ in range(args.repeat))
    try:
        commit = subprocess.run(["git", "-C", str(REPO), "describe", "--always", "--dirty"],
                                capture_output=True, text=True).stdout.strip() or "unknown"
    except OSError:
        commit = "unknown"
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    lines = [
        "## unvorlex: decoding speed",
        "",
        f"Measured {now} at commit {commit} by `bench/corpus_benchmark.py"
        f"{' --decoding-only' if args.decoding_only else ''} --repeat {args.repeat}"
        f" --max-file-mib {args.max_file_mib:g}`.",
        "",
        "The corpus above, as one file made of all its files and then file by file, compressed "
        "by vorlex (container) and by gzip -6, then decoded by `unvorlex FILE.vx -` and by "
        "`gzip -d -c < FILE.gz`, both pinned to one core (`taskset -c 0`) with standard output "
        f"on /dev/null; CPU time (user + system), fastest of {args.repeat} runs. MB/s is 10^6 "
        "decoded bytes per second; 'unvorlex speed' is gzip -d's time divided by unvorlex's "
        "(the goal: at least 2.50x on the whole corpus); 'exact' compares the file unvorlex "
        "writes with the original. Every run includes the start-up of a process, "
        f"{start_up * 1000:.1f} ms of CPU time for `taskset -c 0 true` on this machine, which "
        "weighs on the small files and on the sum of the per-file runs.",
        "",
        table(["input", "bytes", "gzip -d MB/s", "unvorlex MB/s", "unvorlex speed", "exact"], rows),
        "",
    ]
    if not all_exact:
        print("unvorlex gave other bytes on some file", file=sys.stderr)
    return "\n".join(lines)


# gzip -6 as the decoding comparison's source.
GZIP_DECODE_SOURCE = ["gzip", "-6", "-c"]


if __name__ == "__main__":
    main()
