#!/usr/bin/env python3
"""Compares a plug-in's output with the renderer's for the same input.

A host that does not compensate latency leaves the plug-in's output late by
the latency it reports; the renderer's output is aligned with its input. The
script finds the shift (0 to 1024 samples) at which the two agree best and
fails unless they agree there to within the tolerance, over all but the
last shift's samples, and the shift is the expected latency.

Usage: compare_audio.py PLUGIN.wav RENDER.wav TOLERANCE LATENCY
LATENCY is "some" (oversampled rates) or "none"; both files are 32-bit float WAV."""
import struct
import sys
from array import array


def read_float_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"FAIL: {path} is not a WAV file")
    pos, channels, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            tag, channels = struct.unpack("<HH", body[0:4])
            bits = struct.unpack("<H", body[14:16])[0]
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            if tag != 3 or bits != 32:
                sys.exit(f"FAIL: {path} is not 32-bit float")
        elif chunk == b"data":
            samples = array("f")
            samples.frombytes(body[: len(body) // 4 * 4])
        pos += 8 + size + (size & 1)
    if channels is None or samples is None:
        sys.exit(f"FAIL: {path} lacks a format or data chunk")
    return [samples[c::channels] for c in range(channels)]


def main():
    plugin, render, tolerance = read_float_wav(sys.argv[1]), read_float_wav(sys.argv[2]), float(sys.argv[3])
    expect_latency = sys.argv[4] == "some"
    if len(plugin) != len(render):
        sys.exit(f"FAIL: {len(plugin)} channels against {len(render)}")
    length = min(len(plugin[0]), len(render[0]))
    best = None
    for shift in range(0, 1025):
        n = length - 1024
        # A coarse look at every 64th sample picks the shift, then all samples count.
        worst = max(abs(plugin[c][i + shift] - render[c][i]) for c in range(len(plugin)) for i in range(0, n, 64))
        if best is None or worst < best[1]:
            best = (shift, worst)
    shift = best[0]
    n = length - 1024
    worst = max(abs(plugin[c][i + shift] - render[c][i]) for c in range(len(plugin)) for i in range(n))
    peak = max(abs(v) for v in render[0][:n])
    print(f"latency {shift} samples, largest difference {worst:.3g} over {n} samples (peak {peak:.3f})")
    if (shift > 0) != expect_latency or worst > tolerance or peak < 0.01:
        sys.exit("FAIL: the plug-in's output differs from the renderer's")


if __name__ == "__main__":
    main()
