#!/usr/bin/env python3
"""Draws each flavour's icon set (a rounded square with a cross) with ImageMagick.

Run by hand when the icons change; the results are committed:
icons/<id>/{32x32.png,128x128.png,128x128@2x.png,icon.icns,icon.ico,32x32.rgba}.
"""
import os
import struct
import subprocess
import tempfile

COLOURS = {
    "admin": "#334155", "hospital": "#0f766e", "doctor": "#1d4ed8",
    "pharmacy": "#15803d", "hospitaleska": "#7e22ce", "doctoreska": "#4338ca",
}


def draw(colour, size, out):
    s = size / 256.0
    r = lambda v: f"{v * s:.2f}"
    subprocess.run([
        "convert", "-size", f"{size}x{size}", "xc:none",
        "-fill", colour, "-draw", f"roundrectangle {r(8)},{r(8)} {r(248)},{r(248)} {r(56)},{r(56)}",
        "-fill", "white",
        "-draw", f"roundrectangle {r(104)},{r(52)} {r(152)},{r(204)} {r(10)},{r(10)}",
        "-draw", f"roundrectangle {r(52)},{r(104)} {r(204)},{r(152)} {r(10)},{r(10)}",
        "-define", "png:color-type=6", f"PNG32:{out}"], check=True)


def icns(entries, out):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    with open(out, "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)


def main():
    root = os.path.join(os.path.dirname(__file__), "..", "icons")
    for fid, colour in COLOURS.items():
        d = os.path.join(root, fid)
        os.makedirs(d, exist_ok=True)
        draw(colour, 32, f"{d}/32x32.png")
        draw(colour, 128, f"{d}/128x128.png")
        draw(colour, 256, f"{d}/128x128@2x.png")
        with tempfile.TemporaryDirectory() as t:
            draw(colour, 16, f"{t}/16.png")
            draw(colour, 48, f"{t}/48.png")
            draw(colour, 512, f"{t}/512.png")
            subprocess.run(["convert", f"{t}/16.png", f"{d}/32x32.png", f"{t}/48.png",
                            f"{d}/128x128@2x.png", f"ICO:{d}/icon.ico"], check=True)
            pngs = {k: open(p, "rb").read() for k, p in
                    [(b"ic07", f"{d}/128x128.png"), (b"ic08", f"{d}/128x128@2x.png"),
                     (b"ic09", f"{t}/512.png")]}
            icns(list(pngs.items()), f"{d}/icon.icns")
        subprocess.run(["convert", f"{d}/32x32.png", "-depth", "8", f"RGBA:{d}/32x32.rgba"],
                       check=True)


if __name__ == "__main__":
    main()
