"""tandor on NumPy arrays against tandor-cut's bytes, errors, threads and leaks."""

import os
import shutil
import subprocess
import threading

import numpy as np
import pytest

import pixmill
import tandor
from conftest import PRESEGMENT, TANDOR_CUT, convert

SEED_LIST = "60 40 1\n64 42 1\n70 45 1\n3 3 2\n100 3 2\n3 60 2\n"


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    """A photograph with its companion, a seed list, a scribble and a copy without companion."""
    d = tmp_path_factory.mktemp("scene")
    convert("rose:", "-resize", "160%", "-depth", "8", f"PPM:{d / 'rose.ppm'}")
    subprocess.run([str(PRESEGMENT), "rose.ppm", "-n", "300"], cwd=d, check=True, stdout=subprocess.DEVNULL)
    (d / "seeds.txt").write_text(SEED_LIST)
    convert("-size", "112x74", "xc:black", "-fill", "none", "-strokewidth", "3", "-stroke", "rgb(255,0,0)",
            "-draw", "line 45,30 75,45", "-stroke", "rgb(0,255,0)", "-draw", "line 2,2 110,2",
            "-draw", "line 2,70 30,70", "-type", "TrueColor", f"BMP3:{d / 'scribble.bmp'}")
    shutil.copy(d / "rose.ppm", d / "alone.ppm")
    return d


def tool(scene, *args):
    done = subprocess.run([str(TANDOR_CUT), *map(str, args)], cwd=scene, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


CASES = [
    ("companion, seed list", "rose.ppm", "seeds.txt", False),
    ("companion, scribble", "rose.ppm", "scribble.bmp", False),
    ("regions made in memory", "alone.ppm", "seeds.txt", False),
    ("refined", "rose.ppm", "scribble.bmp", True),
]


@pytest.mark.parametrize("name, image, seeds, refine", CASES, ids=[c[0] for c in CASES])
def test_cut_file_writes_the_bytes_of_tandor_cut(scene, tmp_path, name, image, seeds, refine):
    tool(scene, image, seeds, "-o", tmp_path / "tool.bmp", "--mask", tmp_path / "tool_mask.pgm",
         *(["--refine"] if refine else []))
    summary = tandor.cut_file(scene / image, scene / seeds, tmp_path / "python.bmp", mask=tmp_path / "python_mask.pgm",
                              refine=refine)
    assert (tmp_path / "python.bmp").read_bytes() == (tmp_path / "tool.bmp").read_bytes()
    assert (tmp_path / "python_mask.pgm").read_bytes() == (tmp_path / "tool_mask.pgm").read_bytes()
    assert summary.regions > 1 and 0 < summary.object_regions < summary.regions


def test_every_form_of_input_gives_the_mask_of_tandor_cut(scene, tmp_path):
    tool(scene, "rose.ppm", "scribble.bmp", "-o", tmp_path / "r.bmp", "--mask", tmp_path / "mask.pgm")
    expected = (pixmill.read(tmp_path / "mask.pgm") / 255).astype(np.uint8)
    image = pixmill.read(scene / "rose.ppm")
    scribble = pixmill.read(scene / "scribble.bmp")
    companion = pixmill.read(scene / "rose_s.bmp")
    label_scribble = np.zeros(scribble.shape[:2], np.uint8)
    label_scribble[(scribble == [255, 0, 0]).all(axis=2)] = 1
    label_scribble[(scribble == [0, 255, 0]).all(axis=2)] = 2
    forms = {
        "files": ("rose.ppm", "scribble.bmp", "rose_s.bmp"),
        "arrays": (image, scribble, companion),
        "uint8 image, label scribble": (image.astype(np.uint8), label_scribble, companion),
        "companion file with arrays": (image, scribble, scene / "rose_s.bmp"),
    }
    for name, (im, seeds, regions) in forms.items():
        im = scene / im if isinstance(im, str) else im
        seeds = scene / seeds if isinstance(seeds, str) else seeds
        regions = scene / regions if isinstance(regions, str) else regions
        mask = tandor.cut(im, seeds, regions=regions)
        assert mask.dtype == np.uint8 and mask.shape == image.shape[:2], name
        np.testing.assert_array_equal(mask, expected, err_msg=name)
    tool(scene, "rose.ppm", "scribble.bmp", "-o", tmp_path / "r.bmp", "--mask", tmp_path / "refined.pgm", "--refine")
    refined = (pixmill.read(tmp_path / "refined.pgm") / 255).astype(np.uint8)
    np.testing.assert_array_equal(tandor.cut(image, scribble, regions=companion, refine=True), refined)
    assert (refined != expected).any()  # the refinement moved the boundary


def test_seed_triples_and_superpixel_labels(scene, tmp_path):
    tool(scene, "alone.ppm", "seeds.txt", "-o", tmp_path / "r.bmp", "--mask", tmp_path / "mask.pgm")
    expected = (pixmill.read(tmp_path / "mask.pgm") / 255).astype(np.uint8)
    image = pixmill.read(scene / "alone.ppm")
    triples = [tuple(map(int, line.split())) for line in SEED_LIST.splitlines()]
    np.testing.assert_array_equal(tandor.cut(image, triples), expected)
    labels = tandor.presegment(image)
    assert labels.dtype == np.int32 and labels.shape == image.shape[:2]
    session = tandor.Session(image, regions=labels)
    assert session.region_count == labels.max() + 1
    np.testing.assert_array_equal(session.cut(np.array(triples)), expected)
    assert len(np.unique(tandor.presegment(image, n=60))) > len(np.unique(labels))


def test_a_session_cuts_from_many_threads_at_once(scene):
    session = tandor.Session(scene / "rose.ppm", regions=scene / "rose_s.bmp")
    seeds = [[(60 + i, 40, 1), (3, 3 + i, 2)] for i in range(6)]
    expected = [session.cut(s) for s in seeds]
    results = [None] * 24

    def work(i):
        results[i] = session.cut(seeds[i % 6])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(24)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, r in enumerate(results):
        np.testing.assert_array_equal(r, expected[i % 6])


ERRORS = [
    ("missing image", lambda d: tandor.cut(d / "none.ppm", [(1, 1, 1)]), FileNotFoundError, "none.ppm"),
    ("missing companion", lambda d: tandor.cut(d / "rose.ppm", [(1, 1, 1)], regions=d / "none_s.bmp"),
     FileNotFoundError, "none_s.bmp"),
    ("missing seed file", lambda d: tandor.cut(d / "rose.ppm", d / "none.txt"), FileNotFoundError, "none.txt"),
    ("bad seed list", lambda d: tandor.cut(d / "rose.ppm", d / "bad.txt"), ValueError, "bad.txt, line 1"),
    ("seed outside", lambda d: tandor.cut(d / "rose.ppm", [(112, 0, 1)]), ValueError, "lies outside the 112 x 74"),
    ("bad label", lambda d: tandor.cut(d / "rose.ppm", [(1, 1, 3)]), ValueError, "label must be 1"),
    ("scribble of another size", lambda d: tandor.cut(d / "rose.ppm", np.zeros((5, 5, 3))), ValueError, "5 x 5"),
    ("regions of another size", lambda d: tandor.cut(d / "rose.ppm", [(1, 1, 1)], regions=np.zeros((5, 5), int)),
     ValueError, "5 x 5"),
    ("float labels", lambda d: tandor.cut(d / "rose.ppm", [(1, 1, 1)], regions=np.zeros((74, 112))), TypeError,
     "integers"),
    ("empty image", lambda d: tandor.cut(np.zeros((0, 4), np.float32), []), ValueError, "no pixels"),
    ("unwritable result", lambda d: tandor.cut_file(d / "rose.ppm", d / "seeds.txt", d / "no" / "x.bmp"), OSError,
     "x.bmp"),
    ("no superpixels", lambda d: tandor.presegment(d / "rose.ppm", n=0), ValueError, "at least 1"),
]


@pytest.mark.parametrize("name, call, error, text", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors_raise_with_the_engine_text_and_print_nothing(scene, capfd, name, call, error, text):
    (scene / "bad.txt").write_text("1 one 1\n")
    with pytest.raises(error) as raised:
        call(scene)
    assert text in str(raised.value)
    assert capfd.readouterr().err == ""


def resident_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4


# AddressSanitizer holds freed blocks in quarantine: the resident size means nothing there.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="resident size under AddressSanitizer")
def test_thousands_of_cuts_keep_the_resident_size_flat():
    rng = np.random.default_rng(3)
    image = rng.integers(0, 256, (30, 40, 3)).astype(np.float32)
    labels = (np.arange(30)[:, None] // 6 * 8 + np.arange(40)[None, :] // 5).astype(np.int32)
    seeds = [(2, 2, 1), (37, 27, 2)]

    def cuts(count):
        for i in range(count):
            tandor.cut(image, seeds, regions=labels)
            if i % 10 == 0:
                try:
                    tandor.cut(image, [(99, 0, 1)], regions=labels)
                except ValueError:
                    pass

    cuts(300)
    before = resident_kib()
    cuts(3000)
    grown = resident_kib() - before
    assert grown < 1024, f"resident size grew by {grown} KiB over 3000 cuts"
