#!/usr/bin/python3
"""Files made and read by other programs, for the codec interop tests.

  peers.py make VARIANT ROWS COLS PATH   write a file of that variant with a peer
  peers.py decode VARIANT PATH DUMP      the peer's decode of PATH as a dump
  peers.py case VARIANT FOLDER           make and decode VARIANT at every test size
  peers.py readback PEER PATH DUMP       how PEER (pil, tifffile, im) reads a file we wrote

A dump is a line "rows cols channels\\n" followed by float32 little-endian
samples, row 0 first, channels interleaved.
"""
import io
import os
import subprocess
import sys

import numpy as np

CONVERT = "/usr/bin/convert"


def pixels(rows, cols, channels, bits, seed=7):
    rng = np.random.default_rng(seed + rows * 31 + cols * 7 + channels)
    high = (1 << bits) - 1
    shape = (rows, cols) if channels == 1 else (rows, cols, channels)
    values = rng.integers(0, high + 1, size=shape, dtype=np.int64)
    # Keep the extremes in every file: 0 and the top value (above 32767 for 16 bits).
    # 16 bits: a top value that 8 bits can't hold, so that no writer narrows the file.
    values.flat[0] = high - 1 if bits == 16 else high
    if values.size > 1:
        values.flat[-1] = 0
    return values.astype(np.uint16 if bits > 8 else np.uint8)


def smooth_pixels(rows, cols, channels, seed=3):
    """A picture rather than noise, for the lossy JPEG variants."""
    y, x = np.mgrid[0:rows, 0:cols]
    planes = [(128 + 100 * np.sin(x / 5.0 + k) * np.cos(y / 7.0 - k)) for k in range(channels)]
    image = np.stack(planes, axis=-1) if channels > 1 else planes[0]
    return np.clip(image, 0, 255).astype(np.uint8)


def write_dump(path, array):
    array = np.asarray(array, dtype=np.float32)
    rows, cols = array.shape[0], array.shape[1]
    channels = 1 if array.ndim == 2 else array.shape[2]
    with open(path, "wb") as out:
        out.write(f"{rows} {cols} {channels}\n".encode())
        out.write(array.astype("<f4").tobytes())


def run(*args, stdin=None):
    return subprocess.run(list(args), check=True, input=stdin, stdout=subprocess.PIPE).stdout


def imagemagick_write(array, path, *options):
    """Feeds raw samples to ImageMagick, which writes PATH."""
    rows, cols = array.shape[0], array.shape[1]
    channels = 1 if array.ndim == 2 else array.shape[2]
    depth = 16 if array.dtype == np.uint16 else 8
    kind = {1: "gray", 2: "graya", 3: "rgb", 4: "rgba"}[channels]
    data = array.astype(">u2").tobytes() if depth == 16 else array.tobytes()
    if kind == "graya":  # ImageMagick has no graya: raw input; go through PAM-free RGBA
        rgba = np.stack([array[..., 0]] * 3 + [array[..., 1]], axis=-1)
        data = rgba.astype(">u2").tobytes() if depth == 16 else rgba.tobytes()
        kind = "rgba"
    run(CONVERT, "-size", f"{cols}x{rows}", "-depth", str(depth), "-endian", "MSB", f"{kind}:-", *options, path, stdin=data)


def make(variant, rows, cols, path):
    from PIL import Image
    import tifffile
    fmt, _, rest = variant.partition("-")
    if fmt == "png":
        kinds = {
            "grey1": (1, 1), "grey2": (1, 2), "grey4": (1, 4), "grey8": (1, 8), "grey16": (1, 16),
            "greyalpha8": (2, 8), "greyalpha16": (2, 16), "rgb8": (3, 8), "rgb16": (3, 16),
            "rgba8": (4, 8), "rgba16": (4, 16),
        }
        if rest == "palette":
            image = Image.fromarray(pixels(rows, cols, 3, 8)[..., 0] // 32, mode="L").convert("P")
            palette = []
            for i in range(256):
                palette += [i * 7 % 256, i * 13 % 256, 255 - i]
            image.putpalette(palette)
            image.save(path, format="PNG")
            return
        if rest == "palette-grey":
            image = Image.fromarray((pixels(rows, cols, 1, 8) // 64 * 85).astype(np.uint8), mode="L")
            image.convert("P", palette=Image.ADAPTIVE, colors=4).save(path, format="PNG")
            return
        if rest == "interlaced-rgb8":
            imagemagick_write(pixels(rows, cols, 3, 8), "PNG24:" + path, "-interlace", "PNG")
            return
        if rest == "interlaced-grey16":
            imagemagick_write(pixels(rows, cols, 1, 16), "PNG:" + path, "-interlace", "PNG")
            return
        channels, bits = kinds[rest]
        if bits < 8:
            values = pixels(rows, cols, 1, bits)
            scaled = (values.astype(np.uint16) * 255 // ((1 << bits) - 1)).astype(np.uint8)
            imagemagick_write(scaled, "PNG:" + path, "-define", f"png:bit-depth={bits}",
                              "-define", "png:color-type=0")
            return
        values = pixels(rows, cols, channels, bits)
        if channels == 1 and bits == 8:
            Image.fromarray(values, mode="L").save(path, format="PNG")
        elif channels == 3 and bits == 8:
            Image.fromarray(values, mode="RGB").save(path, format="PNG")
        elif channels == 4 and bits == 8:
            Image.fromarray(values, mode="RGBA").save(path, format="PNG")
        else:
            prefix = {1: "PNG", 2: "PNG", 3: "PNG48", 4: "PNG64"}[channels] if bits == 16 else "PNG"
            options = ["-define", "png:color-type=4"] if channels == 2 else []
            imagemagick_write(values, prefix + ":" + path, *options)
        return
    if fmt == "jpeg":
        if rest == "cmyk":
            imagemagick_write(smooth_pixels(rows, cols, 3), "JPG:" + path, "-colorspace", "CMYK")
            return
        channels = 1 if rest.startswith("grey") else 3
        options = ["-quality", "90"]
        if rest.endswith("progressive"):
            options += ["-interlace", "JPEG"]
        if rest.endswith("444"):
            options += ["-sampling-factor", "1x1"]
        imagemagick_write(smooth_pixels(rows, cols, channels), "JPG:" + path, *options)
        return
    if fmt == "tiff":
        # tiff-<peer>-<layout>-<compression>
        peer, layout, compression = rest.split("-")
        channels = {"grey8": 1, "grey16": 1, "rgb8": 3, "rgb16": 3, "float": 1, "rgba8": 4, "bilevel": 1,
                    "palette": 1}[layout]
        bits = 16 if layout.endswith("16") else 8
        if layout == "float":
            rng = np.random.default_rng(rows * 5 + cols)
            values = (rng.standard_normal((rows, cols)) * 1000).astype(np.float32)
        elif layout == "bilevel":
            values = (pixels(rows, cols, 1, 1) * 255).astype(np.uint8)
        else:
            values = pixels(rows, cols, channels, bits)
        if peer == "im":
            comp = {"none": "None", "lzw": "LZW", "deflate": "Zip", "packbits": "RLE", "jpeg": "JPEG"}[compression]
            target = "TIFF:" + path
            options = ["-compress", comp]
            if layout == "bilevel":
                options += ["-type", "bilevel"]
            if layout == "palette":
                values = smooth_pixels(rows, cols, 3) // 64 * 64
                options += ["-type", "Palette"]
            if compression == "jpeg":
                values = smooth_pixels(rows, cols, channels)
            imagemagick_write(values, target, *options)
            return
        kwargs = {}
        if compression != "none":
            kwargs["compression"] = {"deflate": "zlib", "lzw": "lzw", "packbits": "packbits"}[compression]
        photometric = "rgb" if channels >= 3 else "minisblack"
        extra = {}
        if peer == "tfbig":
            extra["byteorder"] = ">"
        if peer == "tfbigtiff":
            extra["bigtiff"] = True
        if peer == "tftiles":
            kwargs["tile"] = (16, 16)
        if peer == "tfplanar":
            kwargs["planarconfig"] = "separate"
            values = np.moveaxis(values, -1, 0) if channels > 1 else values
        if peer == "tfpages":
            stack = np.stack([values, values[::-1].copy(), values + 1 if values.dtype != np.float32 else values * 2])
            tifffile.imwrite(path, stack, photometric=photometric, **kwargs, **extra)
            return
        with tifffile.TiffWriter(path, **extra) as writer:
            writer.write(values, photometric=photometric, extrasamples=["unassalpha"] if channels == 4 else None,
                         **kwargs)
        return
    if fmt == "dicom":
        write_dicom(rest, rows, cols, path)
        return
    raise SystemExit("unknown variant " + variant)


def write_dicom(rest, rows, cols, path):
    import pydicom
    from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
    from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian, generate_uid
    # dicom-<layout>[-<transfer>]: layouts u8, u16, s16rescale, mono1, rgb, frames; transfers explicit,
    # implicit, nopreamble, and the gdcmconv compressions rle, jpegls, jpeglossless
    parts = rest.split("-")
    layout, transfer = parts[0], parts[1] if len(parts) > 1 else "explicit"
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ImplicitVRLittleEndian if transfer in ("implicit", "nopreamble") else ExplicitVRLittleEndian
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.Rows, ds.Columns = rows, cols
    ds.PixelRepresentation = 0
    frames = 1
    if layout == "u8":
        values = pixels(rows, cols, 1, 8)
        ds.BitsAllocated = ds.BitsStored = 8
        ds.PhotometricInterpretation = "MONOCHROME2"
    elif layout in ("u16", "mono1", "frames"):
        values = pixels(rows, cols, 1, 16)
        if layout == "frames":
            frames = 3
            values = np.stack([values, values[::-1].copy(), values // 2])
            ds.NumberOfFrames = frames
        ds.BitsAllocated = ds.BitsStored = 16
        ds.PhotometricInterpretation = "MONOCHROME1" if layout == "mono1" else "MONOCHROME2"
        ds.WindowCenter, ds.WindowWidth = "1000", "4000"
    elif layout == "s16rescale":
        values = pixels(rows, cols, 1, 12).astype(np.int16) - 1024
        ds.BitsAllocated, ds.BitsStored = 16, 16
        ds.PixelRepresentation = 1
        ds.RescaleSlope, ds.RescaleIntercept = "2", "-1000"
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.WindowCenter, ds.WindowWidth = ["40", "300"], ["400", "1500"]
    elif layout == "rgb":
        values = pixels(rows, cols, 3, 8)
        ds.BitsAllocated = ds.BitsStored = 8
        ds.SamplesPerPixel = 3
        ds.PlanarConfiguration = 0
        ds.PhotometricInterpretation = "RGB"
    else:
        raise SystemExit("unknown DICOM layout " + layout)
    if layout != "rgb":
        ds.SamplesPerPixel = 1
    ds.HighBit = ds.BitsStored - 1
    ds.PixelData = values.astype("<i2" if ds.PixelRepresentation else values.dtype.newbyteorder("<")).tobytes()
    ds.is_little_endian = True
    ds.is_implicit_VR = meta.TransferSyntaxUID == ImplicitVRLittleEndian
    if transfer == "nopreamble":
        # An old-style file: the data set alone, no preamble, no "DICM", no meta group.
        buffer = io.BytesIO()
        pydicom.filewriter.write_dataset(pydicom.filebase.DicomFileLike(buffer), ds)
        with open(path, "wb") as out:
            out.write(buffer.getvalue())
        return
    ds.save_as(path, write_like_original=False)
    if transfer == "rle":
        # pydicom's own RLE encoder; the uncompressed file stays beside it as the reference.
        os.replace(path, path + ".orig")
        ds.compress(pydicom.uid.RLELossless, encoding_plugin="pydicom")
        ds.save_as(path, write_like_original=False)
    elif transfer in ("jpegls", "jpeglossless", "j2k"):
        option = {"jpegls": "--jpegls", "jpeglossless": "--jpeg", "j2k": "--j2k"}[transfer]
        os.replace(path, path + ".orig")
        run("gdcmconv", option, path + ".orig", path)


def dicom_expected(path):
    import pydicom
    from pydicom.pixel_data_handlers.util import apply_modality_lut
    ds = pydicom.dcmread(path, force=True)
    if "TransferSyntaxUID" not in ds.file_meta:
        ds.file_meta.TransferSyntaxUID = pydicom.uid.ImplicitVRLittleEndian
    values = apply_modality_lut(ds.pixel_array, ds).astype(np.float64)
    if ds.PhotometricInterpretation == "MONOCHROME1":
        bits = ds.BitsStored
        slope = float(getattr(ds, "RescaleSlope", 1))
        intercept = float(getattr(ds, "RescaleIntercept", 0))
        low, high = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if ds.PixelRepresentation else (0, (1 << bits) - 1)
        low, high = sorted((low * slope + intercept, high * slope + intercept))
        values = low + high - values
    if getattr(ds, "NumberOfFrames", 1) > 1:
        values = values[0]
    return values


def decode(variant, path, dump):
    import tifffile
    fmt = variant.split("-")[0]
    if fmt == "dicom":
        # Compressed files are compared with pydicom's decode of the file they were made from.
        reference = path + ".orig"
        write_dump(dump, dicom_expected(reference if os.path.exists(reference) else path))
        return
    if variant.startswith("tiff") and "float" in variant:
        write_dump(dump, tifffile.imread(path, key=0))
        return
    grey = any(k in variant for k in ("grey", "bilevel", "palette-grey")) or (
        fmt == "tiff" and "palette" in variant and False)
    if variant == "tiff-im-palette-none" or variant == "png-palette":
        grey = False
    info = run(CONVERT, path + "[0]", "-format", "%[colorspace] %[channels]", "info:").decode()
    if variant == "tiff-im-palette-none" and info.startswith("Gray"):
        grey = True
    kind = "gray" if grey else "rgb"
    rows, cols = (int(v) for v in run(CONVERT, path + "[0]", "-format", "%h %w", "info:").split())
    raw = run(CONVERT, path + "[0]", "-depth", "16", "-endian", "MSB", f"{kind}:-")
    values = np.frombuffer(raw, dtype=">u2").astype(np.float32)
    sixteen = any(k in variant for k in ("16",))
    if not sixteen:
        values = values / 257.0
    channels = 1 if grey else 3
    write_dump(dump, values.reshape(rows, cols, channels) if channels > 1 else values.reshape(rows, cols))


def read_back(peer, path, dump):
    """How a peer reads a file that we wrote."""
    from PIL import Image
    import tifffile
    if peer == "pil":
        image = Image.open(path)
        image.load()
        array = np.asarray(image)
        if image.mode in ("I;16", "I;16B", "I"):
            array = np.asarray(image, dtype=np.uint32)
        if array.ndim == 3 and array.shape[2] == 4:
            write_dump(dump + ".alpha", array[..., 3])
            array = array[..., :3]
        if array.ndim == 3 and array.shape[2] == 2:
            write_dump(dump + ".alpha", array[..., 1])
            array = array[..., 0]
        write_dump(dump, array)
    elif peer == "tifffile":
        write_dump(dump, tifffile.imread(path))
    elif peer == "im":
        grey = run(CONVERT, path, "-format", "%[colorspace]", "info:").decode().startswith("Gray")
        rows, cols = (int(v) for v in run(CONVERT, path, "-format", "%h %w", "info:").split())
        depth = int(run(CONVERT, path, "-format", "%z", "info:"))
        raw = run(CONVERT, path, "-depth", "16", "-endian", "MSB", ("gray" if grey else "rgb") + ":-")
        values = np.frombuffer(raw, dtype=">u2").astype(np.float32)
        if depth <= 8:
            values = values / 257.0
        write_dump(dump, values.reshape(rows, cols) if grey else values.reshape(rows, cols, 3))
    else:
        raise SystemExit("unknown peer " + peer)


SIZES = [(1, 1), (1, 1001), (1001, 1), (13, 17)]


# gdcmconv fails on these tiny pictures (exit status or a crash): GDCM's JPEG-LS
# and JPEG 2000 encoders are tried on the sizes they take.
ENCODER_SIZES = {"jpegls": [(1, 1001), (1001, 1), (13, 17)], "j2k": [(13, 17), (64, 48)]}


def case(variant, folder):
    """Every size of one variant: the file, the peer's decode, and its alpha where it has one."""
    sizes = ENCODER_SIZES.get(variant.split("-")[-1], SIZES) if variant.startswith("dicom") else SIZES
    for rows, cols in sizes:
        stem = os.path.join(folder, f"{variant}-{rows}x{cols}")
        make(variant, rows, cols, stem + ".f")
        decode(variant, stem + ".f", stem + ".dump")
        if "alpha" in variant or "rgba" in variant:
            raw = run(CONVERT, stem + ".f", "-alpha", "extract", "-depth", "16", "-endian", "MSB", "gray:-")
            values = np.frombuffer(raw, dtype=">u2").astype(np.float32)
            if "16" not in variant:
                values = values / 257.0
            write_dump(stem + ".alpha", values.reshape(rows, cols))


def series(folder):
    """Three DICOM slices whose Instance Numbers run against their file names."""
    import pydicom
    for name, number, scale in (("a.dcm", 3, 3), ("b.dcm", 1, 1), ("c.dcm", 2, 2)):
        path = os.path.join(folder, name)
        write_dicom("u16", 5, 4, path)
        ds = pydicom.dcmread(path)
        ds.InstanceNumber = number
        ds.PixelData = (np.arange(20, dtype=np.uint16).reshape(5, 4) * scale).astype("<u2").tobytes()
        ds.save_as(path)
    with open(os.path.join(folder, "notes.txt"), "w") as out:
        out.write("not a slice\n")


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "series":
        series(sys.argv[2])
    elif command == "case":
        case(sys.argv[2], sys.argv[3])
    elif command == "make":
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    elif command == "decode":
        decode(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "readback":
        read_back(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        raise SystemExit(__doc__)
