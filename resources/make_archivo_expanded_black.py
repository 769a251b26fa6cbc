#!/usr/bin/python3
"""Builds resources/ArchivoExpandedBlack.ttf, the editor's display typeface.

Archivo (SIL Open Font License 1.1) is published on the npm registry as a
variable font with width and weight axes, cut into unicode-range subsets
(latin, latin-ext, vietnamese). This script fetches that package with
`npm pack`, makes a static instance of every subset at width 125 (Expanded)
and weight 900 (Black), merges the instances into one TrueType file and
names it "Archivo Expanded Black". It also copies the package's licence to
resources/OFL.txt.

Needs Debian's python3-fonttools and python3-brotli (the package ships
WOFF2) and npm. Run from anywhere:

    /usr/bin/python3 resources/make_archivo_expanded_black.py
"""

import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

from fontTools import merge, subset
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

PACKAGE = "@fontsource-variable/archivo@5.3.0"
SUBSETS = ("latin", "latin-ext", "vietnamese")
AXES = {"wdth": 125, "wght": 900}
HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "ArchivoExpandedBlack.ttf")
LICENCE = os.path.join(HERE, "OFL.txt")


def fetch(workdir):
    out = subprocess.run(["npm", "pack", PACKAGE, "--silent"], cwd=workdir, check=True,
                         capture_output=True, text=True).stdout.split()[-1]
    with tarfile.open(os.path.join(workdir, out)) as tar:
        tar.extractall(workdir)
    return os.path.join(workdir, "package")


def instantiate(package, workdir):
    paths = []
    for name in SUBSETS:
        font = TTFont(os.path.join(package, "files", f"archivo-{name}-standard-normal.woff2"))
        font.flavor = None
        static = instancer.instantiateVariableFont(font, AXES)
        path = os.path.join(workdir, f"{name}.ttf")
        static.save(path)
        paths.append(path)
    return paths


def same_outline(glyf, hmtx, a, b):
    ga, gb = glyf[a], glyf[b]
    ga.expand(glyf)
    gb.expand(glyf)
    if hmtx[a] != hmtx[b] or ga.numberOfContours != gb.numberOfContours:
        return False
    if ga.isComposite():
        return [(c.glyphName, c.x, c.y) for c in ga.components] == \
               [(c.glyphName, c.x, c.y) for c in gb.components]
    if ga.numberOfContours == 0:
        return True
    return (list(ga.coordinates) == list(gb.coordinates)
            and list(ga.endPtsOfContours) == list(gb.endPtsOfContours)
            and [f & 1 for f in ga.flags] == [f & 1 for f in gb.flags])


def fold_duplicates(font):
    """The merger renames a glyph that several subsets share (A, A.1, A.2).
    Points the cmap and composite glyphs at the first copy and drops the
    merger's substitutions from a copy to its twin, so that the later copies
    fall out when the font is subset to its own character map."""
    glyf, hmtx = font["glyf"], font["hmtx"]
    names = set(font.getGlyphOrder())
    alias = {}
    for g in font.getGlyphOrder():
        m = re.fullmatch(r"(.+)\.(\d)", g)
        if m and m.group(1) in names and same_outline(glyf, hmtx, g, m.group(1)):
            alias[g] = m.group(1)
    for g in font.getGlyphOrder():
        glyph = glyf[g]
        if glyph.isComposite():
            for c in glyph.components:
                c.glyphName = alias.get(c.glyphName, c.glyphName)
    for table in font["cmap"].tables:
        for code, g in list(table.cmap.items()):
            table.cmap[code] = alias.get(g, g)
    for lookup in font["GSUB"].table.LookupList.Lookup:
        if lookup.LookupType == 1:
            for sub in lookup.SubTable:
                sub.mapping = {a: b for a, b in sub.mapping.items() if alias.get(b) != a}

    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.glyph_names = True
    options.notdef_outline = True
    options.drop_tables = []
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=font.getBestCmap().keys())
    subsetter.subset(font)


def rename(font):
    names = font["name"]
    for platform in ((3, 1, 0x409), (1, 0, 0)):
        for name_id, text in ((1, "Archivo Expanded Black"), (2, "Regular"),
                              (3, "2.001;OMNI;Archivo-ExpandedBlack"),
                              (4, "Archivo Expanded Black"), (6, "Archivo-ExpandedBlack"),
                              (16, "Archivo"), (17, "Expanded Black")):
            names.setName(text, name_id, *platform)
    font["OS/2"].usWeightClass = 900
    font["OS/2"].usWidthClass = 7
    font["OS/2"].fsSelection = (font["OS/2"].fsSelection & ~0b1100001) | 0b1000000  # regular bit only
    font["head"].macStyle = 0


def main():
    with tempfile.TemporaryDirectory() as workdir:
        package = fetch(workdir)
        font = merge.Merger().merge(instantiate(package, workdir))
        fold_duplicates(font)
        rename(font)
        font.save(OUTPUT)
        shutil.copyfile(os.path.join(package, "LICENSE"), LICENCE)
    font = TTFont(OUTPUT)
    print(f"{OUTPUT}: {os.path.getsize(OUTPUT)} bytes, {len(font.getGlyphOrder())} glyphs, "
          f"{len(font.getBestCmap())} characters")


if __name__ == "__main__":
    sys.exit(main())
