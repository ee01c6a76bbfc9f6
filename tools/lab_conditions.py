#!/usr/bin/env python3
"""Reads the lab's test tape under degraded conditions and says how many blocks each reading gets.

    tools/lab_conditions.py [BUILD_DIR] [NAME_FILTER]         the whole matrix (a few minutes)
    tools/lab_conditions.py --quick [BUILD_DIR]                 44.1 kHz, one seed
    tools/lab_conditions.py --rates 22050,44100 --seeds 5 --renderers tape2wav ...
    tools/lab_conditions.py --compare OLD.csv ...               also says what changed since then

The lab tape (six blocks: three headers, each with its data) is rendered by each renderer at each
sample rate: by korvin's own (build/tools/make_lab_tape, a box-filtered square wave at a quarter
of full scale) and by tape2wav of fuse-emulator-utils (an 8-bit square wave with every pulse a
whole number of samples, scaled here to the same amplitude), both from the same TZX image. Each
rendering is degraded with sox and numpy as cassettes are degraded (noise, dull heads, hum, speed
errors, wow, offsets); a noisy condition is rendered with several noise seeds. Every reading of
READINGS below reads each degraded recording with read_tape, as one F3 after another would; a block
counts only when it comes out byte for byte as in the expected TAP. "any" is the blocks that at
least one single reading gets: what a reading chosen block by block can reach without a vote;
"chosen" is what korvin reads without a flag.

Two-take conditions hold the same tape twice with independent noise, as two recordings of one
cassette: each take is read alone, the union of the two is shown, and both are read together as
korvin reads two --tape-in.

Noise is hiss of a fixed spectral density up to 22.05 kHz, its SNR measured over that band: the
same hiss at every rate, of which a 22.05 kHz recording holds the part below 11.025 kHz (a sound
card's anti-alias filter removes the rest). LAB_RATE in the environment stands for --rates.

Prints one table per renderer and rate (conditions as rows, readings as columns, blocks summed over
the seeds) and writes it, with a CSV of every reading of every file, to BUILD_DIR/lab/ (--out).
Needs sox, python3-numpy and fuse-emulator-utils (installed with apt-get when missing, as root or
through sudo); a tool for developers, not a test.
"""
import argparse, csv, io, math, os, re, shutil, subprocess, sys, tempfile, time, wave, zlib
from concurrent.futures import ProcessPoolExecutor, as_completed

DEBIAN_PYTHON = "/usr/bin/python3"


def apt_install(packages):
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    if sudo and not shutil.which("sudo"):
        return False
    print(f"lab: installing {' '.join(packages)}", file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    ok = subprocess.run([*sudo, "apt-get", "update", "-qq"], env=env).returncode == 0
    return ok and subprocess.run([*sudo, "apt-get", "install", "-y", "-qq", *packages], env=env,
                                 stdout=subprocess.DEVNULL).returncode == 0


try:
    import numpy as np
except ImportError:
    # Debian's numpy belongs to Debian's python, which another python3 on the PATH may hide.
    if os.path.exists(DEBIAN_PYTHON) and os.path.realpath(sys.executable) != \
            os.path.realpath(DEBIAN_PYTHON) and not os.environ.get("LAB_REEXEC"):
        if subprocess.run([DEBIAN_PYTHON, "-c", "import numpy"],
                          capture_output=True).returncode != 0:
            apt_install(["python3-numpy"])
        os.environ["LAB_REEXEC"] = "1"
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON, *sys.argv])
    sys.exit("lab: needs numpy (the Debian package python3-numpy)")

AMPLITUDE = 0.25  # of full scale, the clean recording's
NOISE_BAND_HZ = 22050.0

# The readings compared, one column each: a name and read_tape's flags for it. A reading that
# read_tape refuses (exit status 2) shows "n/a". The first is the default reading; "chosen" is
# what korvin plays without a flag (every reading, block by block), which "any" (the blocks at
# least one single reading gets) leaves out.
READINGS = [
    ("level", ["--reading", "level"]),
    ("slope", ["--reading", "slope"]),
    ("band", ["--reading", "band"]),
    ("chosen", []),
]
CHOSEN = "chosen"


def read_command(build, flags, inputs, tap):
    """read_tape's command line for one or more takes of a tape (the one place that says how
    several takes are given to it)."""
    return [os.path.join(build, "tools", "read_tape"), *flags, *inputs, tap]


# ---------------------------------------------------------------------------------------------
# Renderers: each writes the clean lab tape at a rate as an audio file.

def render_korvin(build, tzx, rate, path):
    subprocess.run([os.path.join(build, "tools", "make_lab_tape"), "--rate", str(rate),
                    path + ".tap", path], check=True)


def render_tape2wav(build, tzx, rate, path):
    subprocess.run(["tape2wav", "-r", str(rate), tzx, path], check=True, capture_output=True)


RENDERERS = [
    ("korvin", render_korvin),
    ("tape2wav", render_tape2wav),
]


# ---------------------------------------------------------------------------------------------
# Audio files as numpy arrays of floats.

def read_wav(path, rate):
    raw = subprocess.run(["sox", path, "-t", "f32", "-c", "1", "-r", str(rate), "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.float32).astype(np.float64)


def write_wav(path, x, rate):
    samples = np.round(np.clip(x, -1, 1) * 32767).astype("<i2")
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(samples.tobytes())


def fast_fft_length(n):
    """The least length of at least n whose only prime factors are 2, 3 and 5."""
    best, p2 = 2 * n, 1
    while p2 < 2 * n:
        p3 = p2
        while p3 < 2 * n:
            p5 = p3
            while p5 < n:
                p5 *= 5
            best = min(best, p5)
            p3 *= 3
        p2 *= 2
    return best


class Take:
    """What a degradation needs besides the signal: the rate, a scratch folder, the noise's seed."""

    def __init__(self, rate, tmp, seed_key):
        self.rate, self.tmp, self.seed_key = rate, tmp, seed_key

    def noise(self, n, kind, snr_db):
        rng = np.random.default_rng(self.seed_key + [kind == "pink", int(snr_db * 10)])
        m = fast_fft_length(n)
        df = self.rate / m

        def shape(f):  # power density against frequency, up to the band's edge
            g = np.ones_like(f) if kind == "white" else 1.0 / np.maximum(f, df)
            return np.where(f <= NOISE_BAND_HZ, g, 0.0)

        if kind == "white" and self.rate / 2 <= NOISE_BAND_HZ:
            white = rng.standard_normal(n, dtype=np.float32)
        else:
            # White noise's spectrum is itself white complex noise: shaped, it is the noise's.
            k = m // 2 + 1
            spectrum = rng.standard_normal(k, dtype=np.float32) + \
                1j * rng.standard_normal(k, dtype=np.float32)
            spectrum *= np.sqrt(shape(np.arange(k) * df)).astype(np.float32)
            white = np.fft.irfft(spectrum, m)[:n]
        band = np.arange(int(NOISE_BAND_HZ / df) + 1) * df
        share = shape(band)[band <= self.rate / 2].sum() / shape(band).sum()
        power = AMPLITUDE ** 2 / 10 ** (snr_db / 10) * share
        return white * math.sqrt(power / np.mean(white ** 2))

    def warp(self, x, depth, hz):
        """A smooth sinusoidal time warp: wow (slow) or flutter (fast), depth as a fraction."""
        n = len(x)
        at = np.arange(n, dtype=np.float64)
        at += depth * self.rate / (2 * np.pi * hz) * np.sin(2 * np.pi * hz / self.rate * at)
        np.clip(at, 0, n - 1, out=at)
        whole = np.minimum(at.astype(np.int64), n - 2)
        part = at - whole
        return x[whole] * (1 - part) + x[whole + 1] * part

    def sox(self, x, *effects):
        a, b = os.path.join(self.tmp, "sox_in.wav"), os.path.join(self.tmp, "sox_out.wav")
        write_wav(a, x, self.rate)
        subprocess.run(["sox", a, b, *effects], check=True, capture_output=True)
        y = read_wav(b, self.rate)
        os.remove(a)
        os.remove(b)
        return y

    def hum(self, n, hz):
        return AMPLITUDE * np.sin(2 * np.pi * hz * np.arange(n) / self.rate)


# ---------------------------------------------------------------------------------------------
# Conditions: a name, whether it holds noise (then it is read with several seeds), and what it
# does to the clean signal. None reads the renderer's own file as it is.

def noisy(kind, snr_db):
    return lambda x, t: x + t.noise(len(x), kind, snr_db)


def worn(x, t):
    y = t.warp(t.sox(x, "highpass", "100", "lowpass", "3000", "vol", "-1dB", "speed", "0.97"),
               0.005, 0.6)
    return y + t.noise(len(y), "pink", 14)


CONDITIONS = [
    ("as rendered", False, None),
    ("clean", False, lambda x, t: x),
    ("white noise 12 dB", True, noisy("white", 12)),
    ("white noise 6 dB", True, noisy("white", 6)),
    ("white noise 3 dB", True, noisy("white", 3)),
    ("pink noise 20 dB", True, noisy("pink", 20)),
    ("pink noise 14 dB", True, noisy("pink", 14)),
    ("pink noise 10 dB", True, noisy("pink", 10)),
    ("pink noise 6 dB", True, noisy("pink", 6)),
    ("pink noise 3 dB", True, noisy("pink", 3)),
    ("hum 50 Hz at the amplitude", False, lambda x, t: x + t.hum(len(x), 50)),
    ("speed 0.90", False, lambda x, t: t.sox(x, "speed", "0.90")),
    ("speed 1.10", False, lambda x, t: t.sox(x, "speed", "1.10")),
    ("wow 0.5 Hz 2 %", False, lambda x, t: t.warp(x, 0.02, 0.5)),
    ("flutter 12 Hz 1 %", False, lambda x, t: t.warp(x, 0.01, 12)),
    ("amplitude 2 %", False, lambda x, t: x * 0.02 / AMPLITUDE),
    ("inverted", False, lambda x, t: -x),
    ("highpass 100", False, lambda x, t: t.sox(x, "highpass", "100")),
    ("highpass 300", False, lambda x, t: t.sox(x, "highpass", "300")),
    ("lowpass 3000", False, lambda x, t: t.sox(x, "lowpass", "3000")),
    ("lowpass 1500", False, lambda x, t: t.sox(x, "lowpass", "1500")),
    ("lowpass 1200", False, lambda x, t: t.sox(x, "lowpass", "1200")),
    ("sinc -2000", False, lambda x, t: t.sox(x, "sinc", "-2000")),
    ("lowpass 800", False, lambda x, t: t.sox(x, "lowpass", "800")),
    ("worn: highpass 100 lowpass 3000 speed 0.97, wow 0.5 %, pink 14 dB", True, worn),
    ("DC offset 1.5x the amplitude", False, lambda x, t: x + 1.5 * AMPLITUDE),
    ("DC offset -0.5x, highpass 100", False,
     lambda x, t: t.sox(x - 0.5 * AMPLITUDE, "highpass", "100")),
]

# Conditions also recorded twice with independent noise.
TWO_TAKES = ["white noise 3 dB", "pink noise 6 dB"]
TAKE_ROWS = ["first take", "second take", "either take", "both read together"]


# ---------------------------------------------------------------------------------------------
# The expected blocks, and which of them a reading got.

def read_tap(path):
    data = open(path, "rb").read()
    blocks, at = [], 0
    while at + 2 <= len(data):
        n = data[at] | data[at + 1] << 8
        blocks.append(data[at + 2:at + 2 + n])
        at += 2 + n
    return blocks


def block_end_seconds(blocks, pause_ms=1000):
    """Where each block ends on the tape with the ROM's timing, pauses included."""
    t, ends = 0, []
    for block in blocks:
        ones = sum(bin(b).count("1") for b in block)
        t += (8063 if block[0] < 0x80 else 3223) * 2168 + 667 + 735
        t += 2 * (855 * (8 * len(block) - ones) + 1710 * ones)
        ends.append(t / 3.5e6)
        t += pause_ms * 3500
    return ends


# How far (as a log of the ratio) a block may be read from where it ends on the clean tape and still
# be placed by its time: speed errors of 10 %, tape2wav's pulses rounded to whole samples.
PLACE_LOG_TOLERANCE = math.log(1.3)
BLOCK_LINE = re.compile(r"^\s*([\d.]+) s\s+block of (\d+) bytes, flag 0x([0-9A-F]{2})")
SUMMARY_LINE = re.compile(r"^(\d+) of (\d+) expected blocks read exactly")


class Lab:
    def __init__(self, build, work):
        self.build, self.work = build, work
        self.tap = os.path.join(work, "lab.tap")
        self.tzx = os.path.join(work, "lab.tzx")
        self.expected = read_tap(self.tap)
        self.ends = block_end_seconds(self.expected)
        self.single_taps = []
        for i, block in enumerate(self.expected):
            path = os.path.join(work, f"block{i}.tap")
            with open(path, "wb") as out:
                out.write(bytes([len(block) & 0xFF, len(block) >> 8]) + block)
            self.single_taps.append(path)

    def read(self, flags, inputs):
        """The expected blocks (their indices) that read_tape gets from the inputs, or None
        when read_tape refuses the command; and read_tape's last line."""
        run = subprocess.run(read_command(self.build, flags, inputs, self.tap),
                             capture_output=True, text=True)
        if run.returncode == 2:
            return None, (run.stderr.strip().splitlines() or ["exit status 2"])[0]
        lines = run.stdout.strip().splitlines()
        summary = lines[-1] if lines and run.returncode in (0, 1) else \
            f"read_tape ended with status {run.returncode}"
        m = SUMMARY_LINE.match(summary)
        exact = int(m.group(1)) if m else -1
        good = [(float(g.group(1)), int(g.group(2)), int(g.group(3), 16))
                for g in map(BLOCK_LINE.match, lines) if g]
        # A good block is taken for the expected block of its length and flag that ends nearest
        # to it on the tape. A block read exactly is then always placed on itself, so when as
        # many blocks are placed as read_tape found exact, the placed ones are those.
        placed, sure = set(), True
        for at, size, flag in good:
            alike = [i for i, b in enumerate(self.expected) if len(b) == size and b[0] == flag]
            if alike:
                off = {i: abs(math.log(max(at, 1e-3) / self.ends[i])) for i in alike}
                nearest = min(alike, key=off.get)
                placed.add(nearest)
                sure = sure and off[nearest] < PLACE_LOG_TOLERANCE
        if sure and len(placed) == exact:
            return placed, summary
        # A block whose check byte holds by chance, or one placed wrongly: ask block by block.
        candidates = [i for i, b in enumerate(self.expected)
                      if any(len(b) == size and b[0] == flag for _, size, flag in good)]
        got = set()
        for i in candidates:
            one = subprocess.run(read_command(self.build, flags, inputs, self.single_taps[i]),
                                 capture_output=True)
            if one.returncode == 0:
                got.add(i)
        return got, summary


# ---------------------------------------------------------------------------------------------
# The work: one task is one degraded recording (or two takes), read with every reading.

LAB = None
CLEAN = {}


def clean_signal(renderer, rate):
    key = (renderer, rate)
    if key not in CLEAN:
        CLEAN[key] = np.load(os.path.join(LAB.work, f"{renderer}_{rate}.npy"), mmap_mode="r")
    return CLEAN[key]


def degrade(renderer, rate, condition, seed_key, tmp, name):
    _, _, how = CONDITIONS[condition]
    path = os.path.join(tmp, name)
    if how is None:
        return os.path.join(LAB.work, f"{renderer}_{rate}.wav")
    write_wav(path, how(np.array(clean_signal(renderer, rate)), Take(rate, tmp, seed_key)), rate)
    return path


def run_task(task):
    renderer, rate, condition, seed, two_takes = task
    cname = CONDITIONS[condition][0]
    key = [zlib.crc32(cname.encode()), seed]
    with tempfile.TemporaryDirectory(dir=LAB.work) as tmp:
        if not two_takes:
            path = degrade(renderer, rate, condition, key, tmp, "degraded.wav")
            return task, {reading: LAB.read(flags, [path]) for reading, flags in READINGS}
        first = degrade(renderer, rate, condition, key + [1], tmp, "take1.wav")
        second = degrade(renderer, rate, condition, key + [2], tmp, "take2.wav")
        rows = {}
        for reading, flags in READINGS:
            a, b = LAB.read(flags, [first]), LAB.read(flags, [second])
            either = (a[0] | b[0], "") if a[0] is not None and b[0] is not None else (None, "")
            rows[reading] = {"first take": a, "second take": b, "either take": either,
                             "both read together": LAB.read(flags, [first, second])}
        return task, rows


def init_worker(lab):
    global LAB
    LAB = lab


# ---------------------------------------------------------------------------------------------
# Results: records of (renderer, rate, condition, take, seed, reading) -> blocks got.

def records_of(results):
    out = []
    for (renderer, rate, condition, seed, two_takes), rows in results:
        cname = CONDITIONS[condition][0]
        for reading, value in rows.items():
            takes = value if two_takes else {"": value}
            for take, (got, summary) in takes.items():
                out.append(dict(renderer=renderer, rate=rate, condition=cname, take=take,
                                seed=seed, reading=reading, got=got, summary=summary))
    # "any": the union over the readings, where every reading could be run.
    groups = {}
    for r in out:
        groups.setdefault((r["renderer"], r["rate"], r["condition"], r["take"], r["seed"]),
                          []).append(r)
    for (renderer, rate, cname, take, seed), rs in groups.items():
        sets = [r["got"] for r in rs if r["got"] is not None and r["reading"] != CHOSEN]
        got = set().union(*sets) if sets else None
        out.append(dict(renderer=renderer, rate=rate, condition=cname, take=take, seed=seed,
                        reading="any", got=got, summary=""))
    return out


def row_name(condition, take):
    return condition if not take else f"two takes, {condition}: {take}"


def row_order():
    rows = [(cname, "") for cname, _, _ in CONDITIONS]
    for cname in TWO_TAKES:
        rows.extend((cname, take) for take in TAKE_ROWS)
    return rows


def tables(records, renderers, rates, n_blocks):
    columns = [r for r, _ in READINGS] + ["any"]
    cells = {}
    for r in records:
        key = (r["renderer"], r["rate"], r["condition"], r["take"], r["reading"])
        got, total = cells.get(key, (0, 0))
        cells[key] = (None if got is None or r["got"] is None else got + len(r["got"]),
                      total + n_blocks)
    text = io.StringIO()
    width = max(len(row_name(c, t)) for c, t in row_order())
    for renderer in renderers:
        for rate in rates:
            present = [(c, t) for c, t in row_order()
                       if (renderer, rate, c, t, "any") in cells]
            if not present:
                continue
            print(f"\n{renderer}, {rate} Hz (blocks read exactly, summed over the seeds)",
                  file=text)
            print(f"{'condition':{width}s}" + "".join(f" {c:>9s}" for c in columns), file=text)
            sums = {c: [0, 0] for c in columns}
            for cname, take in present:
                line = f"{row_name(cname, take):{width}s}"
                for c in columns:
                    got, total = cells.get((renderer, rate, cname, take, c), (None, 0))
                    line += f" {'n/a' if got is None else f'{got}/{total}':>9s}"
                    if not take and got is not None:
                        sums[c][0] += got
                        sums[c][1] += total
                print(line, file=text)
            print(f"{'in all (one take)':{width}s}" +
                  "".join(f" {f'{g}/{t}' if t else 'n/a':>9s}" for g, t in sums.values()),
                  file=text)
    return text.getvalue(), cells


def gains(cells, renderers, rates, reading=None):
    """Rows where "any" gets blocks that a reading (the default one unless named) loses."""
    reading = reading or READINGS[0][0]
    lines = []
    for renderer in renderers:
        for rate in rates:
            for cname, take in row_order():
                base = cells.get((renderer, rate, cname, take, reading))
                best = cells.get((renderer, rate, cname, take, "any"))
                if base and best and base[0] is not None and best[0] is not None \
                        and best[0] > base[0]:
                    lines.append(f"{renderer:9s} {rate:6d} Hz  {row_name(cname, take)}: "
                                 f"{reading} {base[0]}/{base[1]}, any {best[0]}/{best[1]}")
    return lines


CSV_FIELDS = ["renderer", "rate", "condition", "take", "seed", "reading", "exact", "blocks",
              "summary"]


def write_csv(path, records, n_blocks):
    with open(path, "w", newline="") as out:
        w = csv.writer(out)
        w.writerow(CSV_FIELDS)
        for r in sorted(records, key=lambda r: (r["renderer"], r["rate"], r["condition"],
                                                r["take"], r["seed"], r["reading"])):
            got = r["got"]
            w.writerow([r["renderer"], r["rate"], r["condition"], r["take"], r["seed"],
                        r["reading"], "n/a" if got is None else f"{len(got)}/{n_blocks}",
                        "n/a" if got is None else " ".join(str(i) for i in sorted(got)),
                        r["summary"]])


def load_csv(path):
    with open(path, newline="") as f:
        return {tuple(row[k] for k in CSV_FIELDS[:6]): row["exact"] for row in csv.DictReader(f)}


def compare(old, new):
    """The readings whose blocks changed between two runs (as load_csv gives them)."""
    lines = []
    for key in sorted(set(old) & set(new)):
        if old[key] != new[key]:
            renderer, rate, cname, take, seed, reading = key
            lines.append(f"{renderer:9s} {rate:>6s} Hz  {row_name(cname, take)}, seed {seed}, "
                         f"{reading}: {old[key]} -> {new[key]}")
    return lines


# ---------------------------------------------------------------------------------------------

def ensure_tools(renderers):
    missing = [p for tool, p in (("sox", "sox"), ("tape2wav", "fuse-emulator-utils"))
               if not shutil.which(tool) and (tool != "tape2wav" or "tape2wav" in renderers)]
    if missing and not apt_install(missing):
        print(f"lab: could not install {' '.join(missing)}", file=sys.stderr)
    if not shutil.which("sox"):
        sys.exit("lab: needs sox")
    if "tape2wav" in renderers and not shutil.which("tape2wav"):
        print("lab: no tape2wav (fuse-emulator-utils): its renderer is left out", file=sys.stderr)
        renderers.remove("tape2wav")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", default="build", help="the build folder")
    parser.add_argument("filter", nargs="?", default="", help="only conditions whose name holds it")
    parser.add_argument("--quick", action="store_true", help="44.1 kHz and one seed only")
    parser.add_argument("--rates", default=None,
                        help="sample rates, comma-separated (default 22050,44100,96000)")
    parser.add_argument("--seeds", type=int, default=None, help="noise seeds per noisy condition")
    parser.add_argument("--renderers", default=",".join(n for n, _ in RENDERERS))
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1),
                        help="recordings degraded and read at once (up to 2 GB each at 96 kHz)")
    parser.add_argument("--out", default=None, help="folder for lab.txt and lab.csv")
    parser.add_argument("--compare", default=None, help="a lab.csv of an earlier run")
    args = parser.parse_args()
    rates_text = args.rates or os.environ.get("LAB_RATE") or \
        ("44100" if args.quick else "22050,44100,96000")
    rates = [int(r) for r in rates_text.split(",") if r]
    seeds = args.seeds or (1 if args.quick else 3)
    renderers = [r for r in args.renderers.split(",") if r]
    known = dict(RENDERERS)
    for r in renderers:
        if r not in known:
            sys.exit(f"lab: no renderer {r} (there are {', '.join(known)})")
    ensure_tools(renderers)
    out_dir = args.out or os.path.join(args.build, "lab")
    old = load_csv(args.compare) if args.compare else None
    os.makedirs(out_dir, exist_ok=True)

    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="korvin-lab-") as work:
        subprocess.run([os.path.join(args.build, "tools", "make_lab_tape"), "--image",
                        os.path.join(work, "lab.tzx"), os.path.join(work, "lab.tap"),
                        os.path.join(work, "first.wav")], check=True)
        lab = Lab(args.build, work)
        for renderer in renderers:
            for rate in rates:
                wav = os.path.join(work, f"{renderer}_{rate}.wav")
                known[renderer](args.build, lab.tzx, rate, wav)
                # Every rendering at the lab's amplitude (tape2wav writes at full scale).
                x = read_wav(wav, rate)
                np.save(os.path.join(work, f"{renderer}_{rate}.npy"),
                        (x * AMPLITUDE / np.max(np.abs(x))).astype(np.float32))

        chosen = [i for i, (n, _, _) in enumerate(CONDITIONS) if args.filter in n]
        tasks = []
        for renderer in renderers:
            for rate in rates:
                for i in chosen:
                    cname, has_noise, _ = CONDITIONS[i]
                    for seed in range(1, (seeds if has_noise else 1) + 1):
                        tasks.append((renderer, rate, i, seed, False))
                    if cname in TWO_TAKES:
                        tasks.extend((renderer, rate, i, seed, True) for seed in range(1, seeds + 1))
        # The slowest first, so that the pool does not wait on one at the end.
        tasks.sort(key=lambda t: -t[1] * (2 if t[4] else 1))
        results = []
        with ProcessPoolExecutor(max_workers=args.jobs, initializer=init_worker,
                                 initargs=(lab,)) as pool:
            futures = [pool.submit(run_task, t) for t in tasks]
            for done, future in enumerate(as_completed(futures), 1):
                task, rows = future.result()
                results.append((task, rows))
                renderer, rate, i, seed, two = task
                print(f"[{done}/{len(tasks)}] {renderer} {rate} Hz {CONDITIONS[i][0]}"
                      f"{', two takes' if two else ''}, seed {seed}", file=sys.stderr)
        n_blocks = len(lab.expected)

    records = records_of(results)
    text, cells = tables(records, renderers, rates, n_blocks)
    found = gains(cells, renderers, rates)
    text += f"\nwhere another reading gets blocks that {READINGS[0][0]} loses:\n"
    text += "".join(f"  {line}\n" for line in found) or "  nowhere\n"
    if any(name == CHOSEN for name, _ in READINGS):
        lost = gains(cells, renderers, rates, CHOSEN)
        text += f"\nwhere a single reading gets blocks that {CHOSEN} loses:\n"
        text += "".join(f"  {line}\n" for line in lost) or "  nowhere\n"
    print(text, end="")
    csv_path = os.path.join(out_dir, "lab.csv")
    write_csv(csv_path, records, n_blocks)
    with open(os.path.join(out_dir, "lab.txt"), "w") as out:
        out.write(text)
    if old is not None:
        changes = compare(old, load_csv(csv_path))
        print(f"\nchanged since {args.compare}:")
        print("\n".join(f"  {line}" for line in changes) or "  nothing")
    print(f"\n{len(tasks)} recordings in {time.monotonic() - started:.0f} s; "
          f"results in {out_dir}/lab.txt and lab.csv")


if __name__ == "__main__":
    main()
