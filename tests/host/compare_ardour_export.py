#!/usr/bin/env python3
"""Compares Ardour's export of a track through the LV2 with kestrune-render's
rendering of the same input with the same settings.

Ardour compensates the plug-in's latency: the export lines up with the input
sample for sample, as the renderer's output does, and the latency Ardour
reports must be the one the renderer compensates. What Ardour does not do
is start the plug-in on the track's first sample: it runs it on silence
from its activation on, through its engine cycles, its export pre-roll and
its latency compensation, and the processor's state moves on silence too.
Its gains glide from their start values to their targets within a few
thousand samples and then rest, and its control cadence (the level match's
and the low shelf's targets are updated every few samples, counted from
activation) ends the silence at some phase: at 48 kHz the output repeats
with a period of 32 samples of lead. So the input is rendered with a second
of zeros plus 0 to 63 samples in front, the zeros are cut off again, and
the export must equal, to within the tolerance, the rendering whose cadence
it shares. Every other one differs by far more, which the report shows.

Usage: compare_ardour_export.py EXPORT.wav INPUT.wav KESTRUNE-RENDER TOLERANCE ARDOUR-LATENCY [--set ID=VALUE ...]
All files are 32-bit float WAV."""
import os
import re
import struct
import subprocess
import sys
import tempfile
from array import array

# The reader of compare_audio.py, imported without leaving a bytecode cache
# in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_audio import read_float_wav  # noqa: E402

LEADS = 64
# Zeros in seconds before every lead: longer than the processor takes to come
# to rest on silence (under 2000 samples at 48 kHz), as Ardour's export
# pre-roll of silence is (ardour-session.lua checks it is at least this).
REST = 1.0
# Every COARSE-th frame picks the lead; the chosen one is then compared in full.
COARSE = 31


def write_float_wav(path, channels, rate):
    frames = len(channels[0])
    data = array("f", [0.0]) * (frames * len(channels))
    for c, samples in enumerate(channels):
        data[c::len(channels)] = samples
    body = data.tobytes()
    fmt = struct.pack("<HHIIHH", 3, len(channels), rate, rate * 4 * len(channels), 4 * len(channels), 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(body)) + body)


def wav_rate(path):
    with open(path, "rb") as f:
        head = f.read(4096)
    pos = head.find(b"fmt ")
    return struct.unpack("<I", head[pos + 12:pos + 16])[0]


def largest_difference(a, b, lead, stride):
    return max(abs(a[c][i] - b[c][i + lead]) for c in range(len(a)) for i in range(0, len(a[c]), stride))


def main():
    export_path, input_path, render, tolerance = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    ardour_latency, settings = int(sys.argv[5]), sys.argv[6:]
    exported, source = read_float_wav(export_path), read_float_wav(input_path)
    rate = wav_rate(input_path)
    frames = len(source[0])
    if len(exported) != len(source) or any(len(ch) != frames for ch in exported):
        sys.exit(f"FAIL: the export has {len(exported)} channels of {len(exported[0])} samples, "
                 f"the input {len(source)} of {frames}")

    with tempfile.TemporaryDirectory() as tmp:
        rest = int(REST * rate)
        inputs = []
        for lead in range(LEADS):
            path = os.path.join(tmp, f"lead{lead:02d}.wav")
            write_float_wav(path, [array("f", [0.0]) * (rest + lead) + ch for ch in source], rate)
            inputs.append(path)
        os.mkdir(os.path.join(tmp, "out"))
        common = ["--bits", "32f", *settings]
        single = subprocess.run([render, inputs[0], os.path.join(tmp, "single.wav"), *common],
                                capture_output=True, text=True)
        batch = subprocess.run([render, *inputs, "-o", os.path.join(tmp, "out"), "--jobs", "2", *common],
                               capture_output=True, text=True)
        for run in (single, batch):
            if run.returncode != 0:
                sys.exit(f"FAIL: kestrune-render exits with {run.returncode}:\n{run.stdout}{run.stderr}")
        found = re.search(r"latency\s+(\d+) samples", single.stdout)
        if not found:
            sys.exit(f"FAIL: kestrune-render reports no latency:\n{single.stdout}")
        render_latency = int(found.group(1))
        rendered = [read_float_wav(os.path.join(tmp, "out", os.path.basename(p))) for p in inputs]

    coarse = [largest_difference(exported, rendered[lead], rest + lead, COARSE) for lead in range(LEADS)]
    lead = min(range(LEADS), key=lambda k: coarse[k])
    worst = largest_difference(exported, rendered[lead], rest + lead, 1)
    peak = max(abs(v) for ch in exported for v in ch)
    sharing = [k for k in range(LEADS) if coarse[k] <= tolerance]
    others = min((coarse[k] for k in range(LEADS) if coarse[k] > tolerance), default=0.0)
    print(f"latency {ardour_latency} samples in Ardour, {render_latency} in kestrune-render; "
          f"largest difference {worst:.3g} over {frames} samples (peak {peak:.3f}) with {REST:g} s and {lead} "
          f"zero samples before the renderer's input (within the tolerance with {sharing}; at least {others:.3g} "
          f"with every other lead)")
    if ardour_latency != render_latency:
        sys.exit("FAIL: Ardour reports another latency than the renderer compensates")
    if worst > tolerance or peak < 0.01:
        sys.exit("FAIL: Ardour's export differs from the renderer's output")


main()
