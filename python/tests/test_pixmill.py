"""pixmill on NumPy arrays: files against ImageMagick, operations against the
C++ library bit for bit, lending without copies, errors and threads."""

import subprocess
import threading

import numpy as np
import pytest

import pixmill
from conftest import CONVERT, REFERENCE, raw_rgb


def bits(array):
    return np.ascontiguousarray(array, dtype=np.float32).view(np.uint32)


def reference(tmp_path, op, source, *numbers):
    out = tmp_path / f"{op}.floats"
    subprocess.run([str(REFERENCE), op, str(source), str(out), *map(str, numbers)], check=True,
                   stdout=subprocess.DEVNULL)
    rows, cols, channels = np.fromfile(out, np.int32, 3)
    samples = np.fromfile(out, np.float32, offset=12)
    return samples.reshape((rows, cols, 3) if channels == 3 else (rows, cols))


@pytest.mark.parametrize("name, grey", [("rose.ppm", False), ("rose.bmp", False), ("granite.pgm", True)])
def test_read_gives_the_pixels_imagemagick_decodes(pictures, name, grey):
    image = pixmill.read(pictures / name)
    expected = np.frombuffer(raw_rgb(pictures / name, grey), np.uint8)
    assert image.dtype == np.float32
    assert image.ndim == (2 if grey else 3)
    np.testing.assert_array_equal(image.ravel(), expected.astype(np.float32))
    np.testing.assert_array_equal(pixmill.read(pictures / name, dtype=np.uint8).ravel(), expected)
    assert pixmill.read(pictures / name, dtype="uint16").dtype == np.uint16


def test_read_hands_over_the_samples_without_a_copy(pictures):
    image = pixmill.read(pictures / "rose.ppm")
    assert not image.flags.owndata and image.base is not None
    image[0, 0, 0] = 7.0  # the array owns its samples: writable
    assert image.flags.c_contiguous


def test_integer_dtypes_keep_the_low_bits_like_the_writers(tmp_path):
    samples = np.array([[0, 255.9, 256, -1, 65537, np.nan]], np.float32)
    pixmill.write(tmp_path / "f.mpj", samples)
    np.testing.assert_array_equal(pixmill.read(tmp_path / "f.mpj", dtype=np.uint8), [[0, 255, 0, 255, 1, 0]])
    np.testing.assert_array_equal(pixmill.read(tmp_path / "f.mpj", dtype=np.uint16), [[0, 255, 256, 65535, 1, 0]])


@pytest.mark.parametrize("extension, colour", [(".pgm", False), (".ppm", True), (".bmp", False), (".bmp", True),
                                               (".mpj", False), (".mpj", True)])
def test_write_and_read_back(tmp_path, extension, colour):
    rng = np.random.default_rng(5)
    shape = (23, 31, 3) if colour else (23, 31)
    image = rng.integers(0, 256, shape).astype(np.uint8)
    path = tmp_path / f"image{extension}"
    pixmill.write(path, image)
    np.testing.assert_array_equal(pixmill.read(path), image.astype(np.float32))
    if extension != ".mpj":  # a peer reads the file too
        peer = np.frombuffer(raw_rgb(path, grey=not colour), np.uint8).reshape(shape)
        np.testing.assert_array_equal(peer, image)


@pytest.mark.parametrize("name, dtype", [("grey.png", np.uint8), ("colour.tif", np.uint8), ("deep.png", np.uint16)])
def test_codec_files_round_trip_and_peers_agree(tmp_path, name, dtype):
    rng = np.random.default_rng(7)
    shape = (19, 27, 3) if name.startswith("colour") else (19, 27)
    image = rng.integers(0, 60000 if dtype == np.uint16 else 256, shape).astype(dtype)
    pixmill.write(tmp_path / name, image)
    np.testing.assert_array_equal(pixmill.read(tmp_path / name, dtype=dtype), image)
    depth = 16 if dtype == np.uint16 else 8
    kind = "gray:-" if image.ndim == 2 else "rgb:-"
    peer = subprocess.run([CONVERT, str(tmp_path / name), "-depth", str(depth), "-endian", "MSB", kind], check=True,
                          capture_output=True).stdout
    np.testing.assert_array_equal(np.frombuffer(peer, ">u2" if depth == 16 else np.uint8).reshape(shape), image)
    array, info = pixmill.read_info(tmp_path / name)
    assert info["bits_per_sample"] == depth and not info["has_alpha"] and info["window"] is None


def test_png_with_alpha(tmp_path):
    rgba = np.random.default_rng(8).integers(0, 256, (9, 13, 4)).astype(np.uint8)
    pixmill.write(tmp_path / "a.png", rgba)
    colour, info = pixmill.read_info(tmp_path / "a.png", alpha=True)
    assert info["has_alpha"]
    np.testing.assert_array_equal(colour, rgba[:, :, :3])
    np.testing.assert_array_equal(info["alpha"], rgba[:, :, 3])
    with pytest.raises(ValueError):
        pixmill.write(tmp_path / "a.bmp", rgba)


def test_float_samples_survive_mpj_bit_for_bit(tmp_path):
    image = np.random.default_rng(1).normal(size=(17, 9)).astype(np.float32)
    pixmill.write(tmp_path / "f.mpj", image)
    np.testing.assert_array_equal(bits(pixmill.read(tmp_path / "f.mpj")), bits(image))


OPERATIONS = [
    # (op, picture, python call, reference numbers)
    ("smooth", "rose.ppm", lambda a: pixmill.smooth(a, 2.5), (2.5,)),
    ("smooth", "granite.pgm", lambda a: pixmill.smooth(a, 0.8), (0.8,)),
    ("derivative_x", "granite.pgm", lambda a: pixmill.derivative_x(a, 1.5), (1.5,)),
    ("derivative_y", "rose.ppm", lambda a: pixmill.derivative_y(a, 1.5), (1.5,)),
    ("edge_magnitude", "granite.pgm", lambda a: pixmill.edges(a, 1.2)[0], (1.2,)),
    ("edge_direction", "rose.ppm", lambda a: pixmill.edges(a, 1.2)[1], (1.2,)),
    ("edge_map", "granite.pgm", lambda a: pixmill.edge_map(a, 1.2, 0.3, 0.1), (1.2, 0.3, 0.1)),
    ("edge_map", "granite.pgm",
     lambda a: pixmill.hysteresis(pixmill.non_maximum_suppression(*pixmill.edges(a, 1.2)), 0.3, 0.1), (1.2, 0.3, 0.1)),
    ("ridges", "granite.pgm", lambda a: pixmill.ridges(a, 1.0, 2.0, 2)[0], (1.0, 2.0, 2)),
    ("rgb_to_luv", "rose.ppm", pixmill.rgb_to_luv, ()),
    ("median", "rose.ppm", lambda a: pixmill.median(a, 5), (5,)),
    ("chamfer", "granite.pgm", lambda a: pixmill.chamfer(np.where(a > 128, 255, 0).astype(np.float32)), None),
]


@pytest.mark.parametrize("op, name, call, numbers", OPERATIONS, ids=[f"{o[0]}-{o[1]}" for o in OPERATIONS])
def test_operations_equal_the_cpp_library_bit_for_bit(tmp_path, pictures, op, name, call, numbers):
    source = pictures / name
    image = pixmill.read(source)
    if numbers is None:  # the operation's input is made here: hand the same file to C++
        image = np.where(image > 128, 255, 0).astype(np.float32)
        source = tmp_path / "input.mpj"
        pixmill.write(source, image)
        numbers = ()
        result = pixmill.chamfer(image)
    else:
        result = call(image)
    expected = reference(tmp_path, op, source, *numbers)
    assert result.shape == expected.shape
    np.testing.assert_array_equal(bits(result), bits(expected))


def test_lent_and_copied_inputs_give_the_same_result(pictures):
    image = pixmill.read(pictures / "rose.ppm")
    rows = image[10:60]                  # rows apart from each other: lent
    columns = image[:, ::2]              # pixels apart: copied
    as_double = image.astype(np.float64)  # another dtype: copied
    big_endian = image.astype(">f4")
    for view in (rows, columns):
        np.testing.assert_array_equal(bits(pixmill.smooth(view, 1.5)), bits(pixmill.smooth(view.copy(), 1.5)))
    for other in (as_double, big_endian):
        np.testing.assert_array_equal(bits(pixmill.smooth(other, 1.5)), bits(pixmill.smooth(image, 1.5)))
    before = image.copy()
    pixmill.edges(image, 1.0)
    np.testing.assert_array_equal(image, before)  # inputs are never written


def test_luv_round_trip_is_close(pictures):
    image = pixmill.read(pictures / "rose.ppm")
    back = pixmill.luv_to_rgb(pixmill.rgb_to_luv(image))
    assert back.shape == image.shape
    assert np.abs(back - image).max() < 8  # L*u*v* is rounded to whole numbers


def test_histogram_counts_and_fit(pictures):
    image = pixmill.read(pictures / "granite.pgm")
    histogram = pixmill.histogram(image)
    np.testing.assert_array_equal(histogram.counts, np.bincount(image.astype(int).ravel()))
    assert histogram.maxcount == histogram.counts.max()
    assert pixmill.histogram(image, ignore_zero=True).counts[0] == 0
    mask = np.zeros_like(image)
    mask[:20] = 1
    assert pixmill.histogram(image, mask=mask).counts.sum() == mask.sum()
    histogram.smooth(5)
    errors = histogram.fit_gaussians(1, 4, 0.1)
    assert errors.shape == (4,) and np.isnan(errors[0])
    assert histogram.bells.shape[1] == 3 and 1 <= histogram.bells.shape[0] <= 3
    with pytest.raises(ValueError):
        histogram.fit_gaussians(3, 2, 0.1)


def test_video_frames_equal_ffmpeg_decoding(tmp_path):
    clip = tmp_path / "clip.avi"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=48x32:rate=5", "-frames:v", "3",
                    "-c:v", "rawvideo", "-pix_fmt", "bgr24", str(clip)], check=True)
    decoded = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", str(clip), "-f", "rawvideo", "-pix_fmt", "rgb24",
                              "-"], check=True, capture_output=True).stdout
    expected = np.frombuffer(decoded, np.uint8).reshape(3, 32, 48, 3)
    with pixmill.Video(clip) as video:
        assert (len(video), video.rows, video.cols, video.colour) == (3, 32, 48, True)
        frames = list(video)
        np.testing.assert_array_equal(video[-1], frames[2])
        with pytest.raises(IndexError):
            video[3]
    np.testing.assert_array_equal(np.stack(frames), expected.astype(np.float32))


def test_volume_from_description_and_array(tmp_path):
    voxels = np.random.default_rng(2).uniform(0, 100, (5, 12, 10)).astype(np.float32)
    voxels.astype("<f4").tofile(tmp_path / "head.raw")
    (tmp_path / "head.vol").write_text(f"V2\nfile={tmp_path / 'head.raw'}\nnbf=5\nrow=12\ncol=10\nsize=40\n")
    volume = pixmill.Volume(tmp_path / "head.vol")
    assert volume.shape == (5, 12, 10)
    np.testing.assert_array_equal(np.asarray(volume), voxels)
    from_array = pixmill.Volume(voxels)
    np.testing.assert_array_equal(bits(from_array.smooth(1.0).samples()), bits(volume.smooth(1.0).samples()))
    planes = from_array.ridges(1.0)
    assert len(planes) == 3 and all(p.shape == voxels.shape for p in planes)


ERRORS = [
    ("missing file", lambda d: pixmill.read(d / "none.ppm"), FileNotFoundError, "CImage: Can't open file"),
    ("not an image", lambda d: pixmill.read(d / "junk.ppm"), OSError, "CImage: Can't read data"),
    ("unwritable folder", lambda d: pixmill.write(d / "no" / "x.pgm", np.zeros((2, 2))), OSError, "write_pgm_image"),
    ("unknown extension", lambda d: pixmill.write(d / "x.xyz", np.zeros((2, 2))), ValueError, ".xyz"),
    ("four channels", lambda d: pixmill.smooth(np.zeros((4, 4, 4), np.float32), 1.0), ValueError, "rows x cols x 3"),
    ("one dimension", lambda d: pixmill.median(np.zeros(9, np.float32), 3), ValueError, "rows x cols"),
    # once walked rows of no samples as if they had some, and crashed
    ("no columns", lambda d: pixmill.chamfer(np.zeros((3, 0), np.float32)), ValueError, "the image has no pixels"),
    ("no rows", lambda d: pixmill.Histogram(np.zeros((0, 3, 3), np.float32)[:, :, 0], False, None), ValueError,
     "the image has no pixels"),
    ("strings", lambda d: pixmill.smooth(np.array([["a"]]), 1.0), TypeError, "numbers"),
    ("median window", lambda d: pixmill.median(np.zeros((4, 4), np.float32), 0), RuntimeError,
     "Median: the window size must be at least 1"),
    ("grey to L*u*v*", lambda d: pixmill.rgb_to_luv(np.zeros((4, 4), np.float32)), RuntimeError,
     "RGB_to_LUV: the image is not a colour image"),
    ("bad dtype", lambda d: pixmill.read(d / "ok.pgm", dtype=np.int64), TypeError, "dtype"),
    ("missing video", lambda d: pixmill.Video(d / "none.avi"), FileNotFoundError, ""),
]


@pytest.mark.parametrize("name, call, error, text", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors_raise_with_the_library_text_and_print_nothing(tmp_path, capfd, name, call, error, text):
    (tmp_path / "junk.ppm").write_bytes(b"P6\n999999 999999\n255\n\x00")
    pixmill.write(tmp_path / "ok.pgm", np.zeros((2, 2)))
    with pytest.raises(error) as raised:
        call(tmp_path)
    assert text in str(raised.value)
    out, err = capfd.readouterr()
    assert err == ""


def test_threads_run_at_once_and_keep_their_own_messages(pictures):
    image = pixmill.read(pictures / "rose.ppm")
    expected = pixmill.smooth(image, 3.0)
    results, texts = [None] * 8, [None] * 8

    def work(i):
        results[i] = pixmill.smooth(image, 3.0)
        try:
            pixmill.median(image, -i)
        except RuntimeError as error:
            texts[i] = str(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        np.testing.assert_array_equal(bits(r), bits(expected))
    assert texts == ["Median: the window size must be at least 1"] * 8
