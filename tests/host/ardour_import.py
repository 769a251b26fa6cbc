#!/usr/bin/env python3
"""Adds audio files to a saved Ardour 7 session as Ardour's own import leaves
them: one mono source per channel, the files in the session's audiofiles
folder, and a whole-file region over the sources (the region that the
import puts in the region list; a copy of it goes on a track). Ardour's
headless Lua tool has no import call, so the test writes these entries and
lets Ardour load and place them.

Times in a version 7 session are superclock counts ("a" prefix): samples
times the session's superclocks per second (its tempo map's) over its rate.
The new objects take IDs from the session's ID counter, which moves on.
Prints the region's ID.

Usage: ardour_import.py SESSION.ardour FRAMES LEFT.wav RIGHT.wav
(file names relative to the session's audiofiles folder)"""
import sys
import xml.etree.ElementTree as ET


def main():
    path, frames, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    tree = ET.parse(path)
    session = tree.getroot()
    if session.tag != "Session" or not session.get("version", "").startswith("7"):
        sys.exit(f"FAIL: {path} is not an Ardour 7 session")
    superclocks = int(session.find("TempoMap").get("superclocks-per-second"))
    rate = int(session.get("sample-rate"))
    if superclocks % rate:
        sys.exit(f"FAIL: {superclocks} superclocks per second is no whole number per sample at {rate} Hz")

    counter = int(session.get("id-counter"))
    source_ids = [str(counter + i) for i in range(len(files))]
    region_id = str(counter + len(files))
    session.set("id-counter", str(counter + len(files) + 1))

    sources = session.find("Sources")
    for name, source_id in zip(files, source_ids):
        ET.SubElement(sources, "Source", {
            "name": name, "type": "audio", "flags": "", "id": source_id, "natural-position": "a0",
            "captured-for": "", "channel": "0", "origin": "", "gain": "1"})

    region = {
        "name": "kestrune-input", "muted": "0", "opaque": "1", "locked": "0", "video-locked": "0",
        "automatic": "1", "whole-file": "1", "import": "1", "external": "0", "sync-marked": "0",
        "left-of-split": "0", "right-of-split": "0", "hidden": "0", "position-locked": "0",
        "valid-transients": "0", "start": "a0", "length": f"a{frames * (superclocks // rate)}@a0",
        "sync-position": "a0", "ancestral-start": "a0", "ancestral-length": "a0@a0", "stretch": "1",
        "shift": "1", "layering-index": "0", "tags": "", "contents": "0", "envelope-active": "0",
        "default-fade-in": "0", "default-fade-out": "0", "fade-in-active": "0", "fade-out-active": "0",
        "scale-amplitude": "1", "id": region_id, "type": "audio", "first-edit": "nothing",
        "channels": str(len(files))}
    for channel, source_id in enumerate(source_ids):
        region[f"source-{channel}"] = source_id
        region[f"master-source-{channel}"] = source_id
    ET.SubElement(session.find("Regions"), "Region", region)

    tree.write(path, encoding="UTF-8", xml_declaration=True)
    print(region_id)


main()
