"""Tandor's region graph cut on NumPy arrays.

    import pixmill, tandor
    image = pixmill.read("photo.ppm")
    mask = tandor.cut(image, [(120, 80, 1), (5, 5, 2)])   # rows x cols, 1 = object

Images are arrays (rows x cols grey, rows x cols x 3 colour, samples 0..255)
or file names. Seeds are a scribble (a colour array in which pure red
(255, 0, 0) marks object and pure green (0, 255, 0) background pixels, or a
grey/integer array of labels, 1 object and 2 background), a sequence of
(x, y, label) triples, or a seed file as tandor-cut reads it (a scribble
image, or a .txt list of "x y label" lines).

Regions are the over-segmentation the cut labels: None to make them with the
library's SLIC superpixels, a label array (rows x cols integers; every
4-connected set of one label is a region), a companion image array
(rows x cols x 3, every region in one uniform colour), or a companion file.

Failures raise exceptions with the engine's message: OSError for files,
ValueError and TypeError for bad arguments. The GIL is released while regions
are made and cuts run, so Python threads cut in parallel; a Session may be
shared by threads.
"""

import collections as _collections
import os as _os

import pixmill as _pixmill  # installs the message hooks first
from . import _tandor

__all__ = ["cut", "cut_file", "presegment", "Session", "CutSummary", "companion_name"]
__version__ = "1.0.0"

#: What cut_file reports: the number of regions, of object regions, and the
#: seconds of the cut itself.
CutSummary = _collections.namedtuple("CutSummary", "regions object_regions seconds")


class Session:
    """An image and its regions, made once, for many cuts with other seeds.

        session = tandor.Session(image)            # SLIC regions, as tandor.cut makes them
        for seeds in strokes:
            mask = session.cut(seeds)

    ``n`` is the number of superpixels when regions is None (default one per
    500 pixels). The image is copied once into the engine."""

    def __init__(self, image, regions=None, n=None):
        self._session = _tandor.Session(image, regions, 0 if n is None else _positive(n, "n"))

    rows = property(lambda self: self._session.rows)
    cols = property(lambda self: self._session.cols)
    region_count = property(lambda self: self._session.region_count, doc="The number of regions.")

    def region_map(self):
        """The region number (1..region_count) of every pixel: a new int32 array."""
        return self._session.region_map()

    def cut(self, seeds, refine=False):
        """The object mask for these seeds: rows x cols uint8, 1 object, 0 background.
        ``refine=True`` refines the region cut to the pixel (as tandor-cut --refine)."""
        return self._session.cut(seeds, bool(refine))

    def cut_to_files(self, seeds, output=None, mask=None, cutout=None, refine=False):
        """Cuts and writes the result picture (``output``, .bmp/.ppm/.pgm; the
        bytes GraphCut writes as Tandor.bmp), the 0/255 ``mask`` (.pgm/.bmp)
        and the RGBA ``cutout`` (.png), each when named. Returns a CutSummary."""
        names = [_os.fsdecode(p) if p is not None else "" for p in (output, mask, cutout)]
        return CutSummary(*self._session.cut_to_files(seeds, *names, bool(refine)))


def _positive(n, name):
    n = int(n)
    if n < 1:
        raise ValueError(f"{name} must be at least 1, not {n}")
    return n


def cut(image, seeds, regions=None, refine=False):
    """Segments ``image`` from ``seeds``; returns the object mask, a rows x cols
    uint8 array (1 object, 0 background). ``regions=None`` makes SLIC
    superpixels in memory (the default count); see the module's help for the
    other forms of image, seeds and regions. ``refine=True`` refines the
    region cut to the pixel, as tandor-cut --refine does."""
    return Session(image, regions).cut(seeds, refine)


def companion_name(image_path):
    """The companion file of an image: its name up to the first '.', then "_s.bmp"."""
    return _tandor.companion_name(_os.fsdecode(image_path))


def cut_file(image_path, seeds, output_path, regions=None, mask=None, cutout=None, refine=False):
    """Cuts the image file as tandor-cut does and writes ``output_path`` with
    exactly the bytes the engine writes as Tandor.bmp.

    ``regions=None`` takes the rule of tandor-cut: the companion file
    (``companion_name(image_path)``) when it exists, else SLIC superpixels in
    memory. ``mask`` and ``cutout`` name optional extra files as in
    Session.cut_to_files; ``refine`` as in cut. Returns a CutSummary."""
    image_path = _os.fsdecode(image_path)
    if regions is None:
        companion = companion_name(image_path)
        regions = companion if _os.path.exists(companion) else None
    return Session(image_path, regions).cut_to_files(seeds, output_path, mask, cutout, refine)


def presegment(image, n=None):
    """SLIC superpixels of an image (array or file): a rows x cols int32 label
    array, labels 0 .. count - 1, each one 4-connected region. ``n`` is the
    wanted count (default one per 500 pixels)."""
    return _tandor.presegment(image, 0 if n is None else _positive(n, "n"))
