"""Pixmill, the image library, on NumPy arrays.

Images are NumPy arrays: ``rows x cols`` for grey, ``rows x cols x 3`` (red,
green, blue) for colour, float32 samples as the library holds them.

    import pixmill
    image = pixmill.read("photo.ppm")            # float32, rows x cols x 3
    smooth = pixmill.smooth(image, 2.0)
    pixmill.write("smooth.ppm", smooth)

Arrays go into the library without a copy when they are float32 with
contiguous rows (any C-ordered float32 array, or a slice of rows of one);
any other dtype or layout is copied into float32 first. Results come back
without a copy: the array owns the library's samples.

Failures raise exceptions carrying the library's own message: OSError (or
FileNotFoundError) for files, ValueError and TypeError for bad arguments,
RuntimeError for the rest. Nothing is printed unless ``set_verbose(True)``.
Every function releases the GIL while the library works, so Python threads
run them in parallel.
"""

import os as _os

import numpy as _np

from . import _pixmill
from ._pixmill import get_thread_count, set_thread_count, set_verbose

__all__ = [
    "read", "write", "smooth", "derivative_x", "derivative_y", "edges",
    "non_maximum_suppression", "hysteresis", "edge_map", "ridges",
    "read_info", "rgb_to_luv", "luv_to_rgb", "median", "chamfer", "histogram", "Histogram",
    "Video", "Volume", "FORMATS", "format_for_path", "set_verbose",
    "set_thread_count", "get_thread_count",
]

#: Writable formats by name: the library's format codes.
FORMATS = {"PGM": 1, "PPM": 2, "BMP": 3, "MPJ": 4, "DUTA": 7, "RAW": 8, "ARGUSWIP": 9, "PNG": 10, "TIFF": 11,
           "JPEG": 12}
_NAMES = {code: name for name, code in FORMATS.items()}

# The library's own formats, which its extension rule leaves out.
_OWN_EXTENSIONS = {".mpj": "MPJ", ".raw": "RAW", ".pnm": "PPM"}


def format_for_path(path):
    """The format name for a file name's extension (``"photo.png"`` -> ``"PNG"``):
    .png, .tif/.tiff, .jpg/.jpeg, .bmp, .ppm, .pgm as the library decides,
    and .mpj, .raw. Raises ValueError for an extension that names no writable format."""
    path = _os.fspath(path)
    extension = _os.path.splitext(path)[1].lower()
    if extension in _OWN_EXTENSIONS:
        return _OWN_EXTENSIONS[extension]
    code = _pixmill.format_for_file_name(path)
    if code in _NAMES:
        return _NAMES[code]
    raise ValueError(f"no image format for the extension {extension!r} of {path!r}; "
                     f"give format= one of {', '.join(FORMATS)}")


def _format_code(path, format):
    if format is None:
        format = format_for_path(path)
    if isinstance(format, str):
        try:
            return FORMATS[format.upper()]
        except KeyError:
            raise ValueError(f"unknown image format {format!r}; one of {', '.join(FORMATS)}") from None
    return int(format)


def read(path, dtype=None):
    """Reads an image file (any format the library reads) into a new array.

    Grey images give ``rows x cols``, colour images ``rows x cols x 3``.
    ``dtype=None`` (or float32) returns the library's float samples without a
    copy; ``numpy.uint8`` or ``numpy.uint16`` converts them as the library's
    writers store samples (truncation toward zero, the low bits kept), which
    makes a new array."""
    path = _os.fspath(path)
    return _pixmill.read(path, dtype)


def read_info(path, alpha=False):
    """Reads an image file and what it holds beyond its samples:
    ``(array, info)`` with info a dict of ``format`` (the library's code),
    ``bits_per_sample``, ``window`` (DICOM window centre and width, or None),
    ``has_alpha`` and, with ``alpha=True``, ``alpha`` (a rows x cols float32
    array, or None)."""
    return _pixmill.read_info(_os.fspath(path), bool(alpha))


def write(path, image, format=None):
    """Writes an array as an image file.

    The format comes from the file name's extension (see format_for_path)
    unless ``format`` names one (see FORMATS). The array's dtype gives the
    stored sample type where the format keeps one (uint8, uint16/int16,
    int32, float32). A PNG may also be written from rows x cols x 4 (RGBA) or
    rows x cols x 2 (grey and alpha), alpha 0..255. A float32 array with
    contiguous rows is written without a copy; others are converted to float32
    first. Raises OSError with the library's message when the file can't be
    written."""
    path = _os.fspath(path)
    image = _np.asanyarray(image)
    code = _format_code(path, format)
    if image.ndim == 3 and image.shape[2] in (2, 4):
        if code != FORMATS["PNG"]:
            raise ValueError("an image with alpha is written as PNG only")
        colour = image[:, :, :-1] if image.shape[2] == 4 else image[:, :, 0]
        _pixmill.write_png_alpha(path, colour, image[:, :, -1])
        return
    _pixmill.write(path, image, code)


def smooth(image, sigma):
    """Recursive Gaussian smoothing of scale ``sigma``; a new float32 array."""
    return _pixmill.smooth(image, sigma)


def derivative_x(image, sigma):
    """First derivative of the Gaussian of scale ``sigma`` along the columns (x)."""
    return _pixmill.derivative_x(image, sigma)


def derivative_y(image, sigma):
    """First derivative of the Gaussian of scale ``sigma`` along the rows (y)."""
    return _pixmill.derivative_y(image, sigma)


def edges(image, sigma):
    """Gradient magnitude and direction at scale ``sigma``: ``(magnitude, direction)``."""
    return _pixmill.edges(image, sigma)


def non_maximum_suppression(magnitude, direction):
    """Keeps the magnitudes that are maximal across the edge; others become 0."""
    return _pixmill.non_maximum_suppression(magnitude, direction)


def hysteresis(image, high, low):
    """Hysteresis thresholding of thinned edges, thresholds in units of the
    largest value: 255 on edges, 0 elsewhere."""
    return _pixmill.hysteresis(image, high, low)


def edge_map(image, sigma, high=0.3, low=0.1):
    """The whole edge chain: ``edges``, ``non_maximum_suppression``, ``hysteresis``."""
    return _pixmill.edge_map(image, sigma, high, low)


def ridges(image, first_sigma=1.0, last_sigma=4.0, scales=4, bright=True, dark=True, mask=None):
    """Ridges and valleys over ``scales`` scales from ``first_sigma`` to
    ``last_sigma``: ``(strength 0..1, direction, scale)``. Pixels where
    ``mask`` (rows x cols, optional) is 0 are skipped."""
    return _pixmill.ridges(image, first_sigma, last_sigma, scales, bright, dark, mask)


def rgb_to_luv(image):
    """CIE L*u*v* of a colour image (samples 0..255): rows x cols x 3."""
    return _pixmill.rgb_to_luv(image)


def luv_to_rgb(image):
    """RGB (clamped to 0..255, not rounded) of an L*u*v* array, rows x cols x 3."""
    return _pixmill.luv_to_rgb(image)


def median(image, window):
    """Median over a ``window`` x ``window`` neighbourhood."""
    return _pixmill.median(image, window)


def chamfer(image):
    """Chamfer distance of every pixel to the nearest non-zero one."""
    return _pixmill.chamfer(image)


Histogram = _pixmill.Histogram
Histogram.__doc__ = """Grey-level histogram: bin b counts the samples that truncate to b.

    counts      the bins (a new int32 array)
    maxcount    the largest bin when the histogram was made
    smooth(w)   Gaussian window of w bins
    fit_n_gaussians(n)               fits n bells; returns the fit's error
    fit_gaussians(nmin, nmax, threshold)
                fits nmin .. nmax - 1 bells, keeps the fewest whose error is
                below threshold; returns the nmax errors (NaN below nmin)
    bells       the fitted bells, one row (a, m, s) each, for
                f(x) = sum a^2 exp(-((x - m) / s)^2)
"""


def histogram(image, ignore_zero=False, mask=None):
    """The Histogram of a grey image; with ``mask``, only pixels whose mask
    value is neither 0 nor NaN count; ``ignore_zero`` clears bin 0."""
    return _pixmill.Histogram(image, ignore_zero, mask)


class Video:
    """Frames of an AVI file or an MPJ sequence.

        with pixmill.Video("clip.avi") as video:
            for frame in video:          # rows x cols (x 3) float32 arrays
                ...

    Every frame is a new array (a copy of the decoded frame)."""

    def __init__(self, path):
        self._video = _pixmill.Video(_os.fspath(path))

    rows = property(lambda self: self._video.rows)
    cols = property(lambda self: self._video.cols)
    frames = property(lambda self: self._video.frames)
    colour = property(lambda self: self._video.colour)

    def __len__(self):
        return self._video.frames

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self._video.frame(i) for i in range(*index.indices(len(self)))]
        return self._video.frame(index)

    def __iter__(self):
        for i in range(len(self)):
            yield self._video.frame(i)

    def close(self):
        self._video.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Volume:
    """A 3-D grey volume, ``slices x rows x cols``.

        volume = pixmill.Volume("head.vol")        # a V1 or V2 description
        volume = pixmill.Volume(array)             # or a 3-D array (copied)
        smaller, middle, larger = volume.smooth(1.0).ridges(1.5)

    The library keeps slices apart, so ``numpy.asarray(volume)`` and
    ``samples()`` make a copy."""

    def __init__(self, source):
        if isinstance(source, _pixmill.Volume):
            self._volume = source
        elif isinstance(source, (str, bytes, _os.PathLike)):
            self._volume = _pixmill.Volume.read(_os.fsdecode(source))
        else:
            self._volume = _pixmill.Volume.from_array(_np.asanyarray(source))

    @property
    def shape(self):
        return tuple(self._volume.shape)

    def samples(self):
        """The voxels as a new float32 array."""
        return self._volume.samples()

    def __array__(self, dtype=None):
        samples = self._volume.samples()
        return samples if dtype is None else samples.astype(dtype)

    def smooth(self, sigma):
        """A new Volume smoothed by the Gaussian of scale ``sigma`` along all three axes."""
        return Volume(self._volume.smooth(sigma))

    def ridges(self, sigma):
        """The smallest, middle and largest Hessian eigenvalue magnitudes of the
        volume smoothed at ``sigma``: three new arrays of the volume's shape."""
        return self._volume.ridges(sigma)
