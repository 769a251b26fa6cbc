#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers: state chunks like the ones the
state tests use, and host sessions in the event fuzzer's encoding (see
HostEventFuzzer.cpp). Run from anywhere; it rewrites fuzz/corpus/."""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent / "corpus"

slots = [(f"slot{i}_{p}", d) for i in range(7) for p, d in (("enabled", 1), ("blend", 1), ("trim", 0))]
globals_ = [("output_gain", 0), ("pre_gain", 0), ("attack_mult", 1), ("release_mult", 1), ("pre_hpf", 20),
            ("pre_lpf", 20000), ("post_hpf", 20), ("post_lpf", 20000), ("mix", 1), ("deharsh", 0)]


def chunk(xml, magic=b"VC2!"):
    text = ('<?xml version="1.0" encoding="UTF-8"?> ' + xml).encode()
    return magic + struct.pack("<I", len(text)) + text + b"\0"


def params(values, root="Parameters"):
    return f"<{root}>" + "".join(f'<PARAM id="{k}" value="{v}"/>' for k, v in values) + f"</{root}>"


changed = [(k, 0 if k.endswith("enabled") else 0.4) for k, _ in slots] + [
    ("output_gain", -6.5), ("pre_gain", 12.3), ("attack_mult", 3.1), ("release_mult", 0.3), ("pre_hpf", 250),
    ("pre_lpf", 4000), ("post_hpf", 120), ("post_lpf", 9000), ("mix", 0.35), ("deharsh", 0.8)]

state = {
    "defaults": chunk(params(slots + globals_)),
    "all_changed": chunk(params(changed)),
    "lower_case_root": chunk(params(changed, "parameters")),
    "other_root": chunk(params(changed, "Settings")),
    "only_slot3_trim": chunk(params([("slot3_trim", -7.5)])),
    "mix_out_of_range": chunk(params([("mix", 7.5), ("pre_hpf", -3), ("slot9_trim", 1)])),
    "eight_bytes": b"VC2!\x05\0\0\0",
    "reversed_magic": chunk(params(changed), b"!2CV"),
    "truncated": chunk(params(changed))[:300],
    "processing_instruction": chunk(params(changed)[:-len("</Parameters>")] + "<?x?>b</Parameters>"),
    # Hostile chunks that JUCE's parser must never see: nesting that overflows
    # its stack, a DTD naming a device, a second declaration, a processing
    # instruction after the root, bytes that are not UTF-8.
    "deep_20000": chunk("<Parameters>" + "<a>" * 20000 + "</a>" * 20000 + "</Parameters>"),
    "nine_levels": chunk("<Parameters>" + "<a>" * 8 + "</a>" * 8 + "</Parameters>"),
    "dtd_dev_zero": chunk('<!DOCTYPE Parameters SYSTEM "/dev/zero">' + params(changed)),
    "dtd_entity": chunk('<!DOCTYPE Parameters [<!ENTITY e "<a/>">]>' + params(changed)[:-len("</Parameters>")]
                        + "&e;</Parameters>"),
    "two_declarations": chunk('<?xml version="1.0"?>' + params(changed)),
    "instruction_after_root": chunk(params(changed) + "<?x y?>"),
    "stray_lead_byte": chunk(params(changed)).replace(b"</Parameters>", b"\xc3</Parameters>"),
    "not_numbers": chunk(params([("mix", "abc"), ("pre_gain", ""), ("slot0_trim", "0x10"), ("deharsh", "1e999")])),
}


def prepare(rate, block, mono=False):
    return bytes([0, 1 if mono else 0]) + struct.pack("<IH", round((rate - 8000) * 10), block - 1)


def process(length, channels=2, kind=1, level=10, step=6, specials=()):
    out = bytes([1]) + struct.pack("<H", length) + bytes([{1: 0, 2: 1, 4: 2}[channels], kind, level, step,
                                                          len(specials)])
    for at, ch, pick in specials:
        out += struct.pack("<HBB", at, ch, pick)
    return out


def param(index, value):
    return bytes([2, index, 0]) + struct.pack("<I", round(value * 4294967295))


def solo(slot, on):
    return bytes([3, slot, on])


NAN, INF, NEG_INF, DENORMAL, HUGE = 0, 1, 2, 3, 5
events = {
    "play_44k1_512": prepare(44100, 512) + process(1024) + param(29, 0.3) + process(700) + solo(2, 1)
    + process(512) + solo(2, 0) + process(300),
    "nan_then_recovery": prepare(48000, 256) + process(1000, specials=[(300, 0, NAN)]) + process(1000)
    + process(600, specials=[(10, 1, INF), (500, 0, NEG_INF)]),
    "huge_and_denormal": prepare(44100, 64) + process(2000, kind=2, level=13, specials=[(5, 0, HUGE), (9, 1, DENORMAL)])
    + process(500, kind=3, level=0),
    "mono_96k_four_channels": prepare(96000, 64, mono=True) + process(300, channels=4) + process(200, channels=1),
    "bypass_and_back": prepare(44100, 128) + process(400) + bytes([5, 1]) + process(400) + bytes([5, 0])
    + process(400),
    "extreme_rates": prepare(8000, 1) + process(100) + prepare(384000, 8192) + process(9000)
    + prepare(50000, 17) + process(50),
    "reset_state_release": prepare(88200, 333) + process(700) + bytes([4]) + bytes([6]) + process(333) + bytes([7])
    + prepare(44100, 16) + process(80),
    # A NaN in the same block as input far beyond ±1: the block is not clean.
    "nan_beside_huge": prepare(44100, 128) + process(600, specials=[(20, 0, NAN), (40, 1, HUGE)]) + process(600),
    "every_parameter": prepare(44100, 256) + b"".join(param(i, (i * 0.37) % 1.0) for i in range(31))
    + process(1024) + b"".join(solo(s, 1) for s in range(7)) + process(512),
}

for name, data in [("kestrune_fuzz_state", state), ("kestrune_fuzz_events", events)]:
    folder = here / name
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        old.unlink()
    for seed, content in data.items():
        (folder / seed).write_bytes(content)
