#!/usr/bin/env python3
"""Reads the lab's test tape under degraded conditions and says how many blocks come out exact.

    tools/lab_conditions.py [--slope] BUILD_DIR [NAME_FILTER]
    LAB_RATE=22050 tools/lab_conditions.py ...   reads the degraded recordings at another rate

Renders the tape (build/tools/make_lab_tape), degrades it with sox and numpy as cassettes are
degraded (noise, dull heads, hum, speed errors, wow, offsets), reads each with read_tape and prints
one line per condition. Needs sox and python3-numpy; it is a tool for developers, not a test.
"""
import os, subprocess, sys, tempfile
import numpy as np
from concurrent.futures import ThreadPoolExecutor

RATE = 44100
AMPLITUDE = 0.25


def read_wav(path):
    raw = subprocess.run(["sox", path, "-t", "f32", "-c", "1", "-r", str(RATE), "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.float32).astype(np.float64)


# The degraded recording is read at this rate (LAB_RATE in the environment), resampled from 44.1 kHz.
READ_RATE = os.environ.get("LAB_RATE")


def write_wav(path, x):
    rate = ["rate", READ_RATE] if READ_RATE and os.path.basename(path) == "degraded.wav" else []
    subprocess.run(["sox", "-t", "f32", "-c", "1", "-r", str(RATE), "-", "-b", "16", path, *rate],
                   input=np.clip(x, -1, 1).astype(np.float32).tobytes(), check=True)


def noise(n, kind, snr_db, seed):
    rng = np.random.default_rng(seed)
    white = rng.standard_normal(n)
    if kind == "pink":
        spectrum = np.fft.rfft(white)
        f = np.fft.rfftfreq(n, 1.0 / RATE)
        f[0] = f[1]
        white = np.fft.irfft(spectrum / np.sqrt(f), n)
    white /= np.sqrt(np.mean(white ** 2))
    return white * AMPLITUDE / 10 ** (snr_db / 20)


def warp(x, depth, hz):
    """A smooth sinusoidal time warp: wow (slow) or flutter (fast), depth as a fraction."""
    n = len(x)
    t = np.arange(n) / RATE
    source_t = t + depth / (2 * np.pi * hz) * np.sin(2 * np.pi * hz * t)
    return np.interp(source_t * RATE, np.arange(n), x)


def sox(x, tmp, *effects):
    a, b = os.path.join(tmp, "a.wav"), os.path.join(tmp, "b.wav")
    write_wav(a, x)
    subprocess.run(["sox", a, b, *effects], check=True, capture_output=True)
    return read_wav(b)


CONDITIONS = [
    ("clean", lambda x, t: x),
    ("white noise 12 dB", lambda x, t: x + noise(len(x), "white", 12, 1)),
    ("white noise 6 dB", lambda x, t: x + noise(len(x), "white", 6, 2)),
    ("white noise 3 dB", lambda x, t: x + noise(len(x), "white", 3, 3)),
    ("pink noise 20 dB", lambda x, t: x + noise(len(x), "pink", 20, 4)),
    ("pink noise 14 dB", lambda x, t: x + noise(len(x), "pink", 14, 5)),
    ("pink noise 10 dB", lambda x, t: x + noise(len(x), "pink", 10, 6)),
    ("hum 50 Hz at the amplitude",
     lambda x, t: x + AMPLITUDE * np.sin(2 * np.pi * 50 * np.arange(len(x)) / RATE)),
    ("speed 0.90", lambda x, t: sox(x, t, "speed", "0.90")),
    ("speed 1.10", lambda x, t: sox(x, t, "speed", "1.10")),
    ("wow 0.5 Hz 2 %", lambda x, t: warp(x, 0.02, 0.5)),
    ("flutter 12 Hz 1 %", lambda x, t: warp(x, 0.01, 12)),
    ("amplitude 2 %", lambda x, t: x * 0.02 / AMPLITUDE),
    ("inverted", lambda x, t: -x),
    ("highpass 100", lambda x, t: sox(x, t, "highpass", "100")),
    ("highpass 300", lambda x, t: sox(x, t, "highpass", "300")),
    ("lowpass 3000", lambda x, t: sox(x, t, "lowpass", "3000")),
    ("lowpass 1500", lambda x, t: sox(x, t, "lowpass", "1500")),
    ("lowpass 1200", lambda x, t: sox(x, t, "lowpass", "1200")),
    ("sinc -2000", lambda x, t: sox(x, t, "sinc", "-2000")),
    ("lowpass 800", lambda x, t: sox(x, t, "lowpass", "800")),
    ("worn: highpass 100 lowpass 3000 speed 0.97, wow 0.5 %, pink 14 dB",
     lambda x, t: (lambda y: y + noise(len(y), "pink", 14, 7))(
         warp(sox(x, t, "highpass", "100", "lowpass", "3000", "vol", "-1dB", "speed", "0.97"),
              0.005, 0.6))),
    ("DC offset 1.5x the amplitude", lambda x, t: x + 1.5 * AMPLITUDE),
    ("DC offset -0.5x, highpass 100", lambda x, t: sox(x - 0.5 * AMPLITUDE, t, "highpass", "100")),
]


def run(build, tap, x, name, degrade, tmp):
    os.makedirs(tmp, exist_ok=True)
    path = os.path.join(tmp, "degraded.wav")
    write_wav(path, degrade(x, tmp))
    out = subprocess.run([os.path.join(build, "tools", "read_tape"), *SLOPE, path, tap],
                         capture_output=True, text=True).stdout.strip().splitlines()
    summary = out[-1] if out else "no output"
    exact = int(summary.split()[0]) if summary[0].isdigit() else 0
    return name, exact, summary


SLOPE = []


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--slope":
        SLOPE.append(sys.argv.pop(1))
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    only = sys.argv[2] if len(sys.argv) > 2 else ""
    with tempfile.TemporaryDirectory() as tmp:
        tap, clean = os.path.join(tmp, "lab.tap"), os.path.join(tmp, "clean.wav")
        subprocess.run([os.path.join(build, "tools", "make_lab_tape"), tap, clean], check=True)
        x = read_wav(clean)
        chosen = [(n, d) for n, d in CONDITIONS if not only or only in n]
        with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
            results = list(pool.map(
                lambda item: run(build, tap, x, item[1][0], item[1][1],
                                 os.path.join(tmp, str(item[0]))), enumerate(chosen)))
        for name, exact, summary in results:
            print(f"{name:68s} {summary}")
        print(f"in all {sum(r[1] for r in results)} of {6 * len(results)} blocks")


if __name__ == "__main__":
    main()
