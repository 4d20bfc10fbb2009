"""Shared fixtures: generated pictures and the tools of the build tree."""

import os
import pathlib
import subprocess

import pytest

BUILD = pathlib.Path(os.environ.get("TANDOR_BINARY_DIR", pathlib.Path(__file__).resolve().parents[2] / "build"))
CONVERT = "/usr/bin/convert"
TANDOR_CUT = BUILD / "tools" / "tandor-cut" / "tandor-cut"
PRESEGMENT = BUILD / "tools" / "tandor-presegment" / "tandor-presegment"
REFERENCE = BUILD / "python" / "tests" / "pixmill_reference"


def convert(*args):
    subprocess.run([CONVERT, *map(str, args)], check=True)


@pytest.fixture(scope="session")
def pictures(tmp_path_factory):
    """A colour and a grey photograph in PPM, PGM and BMP, made by ImageMagick."""
    folder = tmp_path_factory.mktemp("pictures")
    convert("rose:", "-resize", "150%", "-depth", "8", f"PPM:{folder / 'rose.ppm'}")
    convert("rose:", "-resize", "150%", "-depth", "8", "-type", "TrueColor", f"BMP3:{folder / 'rose.bmp'}")
    convert("granite:", "-colorspace", "gray", "-depth", "8", f"PGM:{folder / 'granite.pgm'}")
    return folder


def raw_rgb(path, grey=False):
    """The pixels of a file as ImageMagick decodes them."""
    kind = "gray:-" if grey else "rgb:-"
    return subprocess.run([CONVERT, str(path), "-depth", "8", kind], check=True, capture_output=True).stdout
