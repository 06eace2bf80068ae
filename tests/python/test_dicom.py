"""The pydicom handler: the JPEG-LS file pydicom ships against its uncompressed twin, and
datasets made here for what no shipped file covers (frames, colour, near-lossless, signed
samples narrower than their words)."""
import io

import numpy as np
import pydicom
import pydicom.config
import pytest
from pydicom.data import get_testdata_file
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import ExplicitVRLittleEndian, JPEGLSLossless, JPEGLSNearLossless

import jls
import jls.dicom
from conftest import smooth_image


def test_shipped_file_matches_its_uncompressed_twin():
    compressed = pydicom.dcmread(get_testdata_file("MR_small_jpeg_ls_lossless.dcm"))
    twin = pydicom.dcmread(get_testdata_file("MR_small.dcm"))
    assert compressed.file_meta.TransferSyntaxUID == JPEGLSLossless
    assert compressed.PixelRepresentation == 1
    expected = twin.pixel_array
    np.testing.assert_array_equal(compressed.pixel_array, expected)
    assert compressed.pixel_array.dtype == expected.dtype == np.int16
    again = pydicom.dcmread(get_testdata_file("MR_small_jpeg_ls_lossless.dcm"))
    again.convert_pixel_data("jls")
    np.testing.assert_array_equal(again.pixel_array, expected)


def dataset_of(frames, bits_stored, words, signed, syntax, photometric=None, planar=0):
    """A dataset whose Image Pixel elements describe `frames` (each (rows, columns) or (rows,
    columns, samples)), without its Pixel Data."""
    first = frames[0]
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = syntax
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = pydicom.uid.generate_uid()
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.Rows, ds.Columns = first.shape[:2]
    ds.SamplesPerPixel = first.shape[2] if first.ndim == 3 else 1
    ds.PhotometricInterpretation = photometric or ("RGB" if ds.SamplesPerPixel == 3 else "MONOCHROME2")
    if ds.SamplesPerPixel > 1:
        ds.PlanarConfiguration = planar
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = words, bits_stored, bits_stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    if len(frames) > 1:
        ds.NumberOfFrames = len(frames)
    return ds


def make_dataset(frames, bits_stored, signed, syntax, near=0, photometric=None, interleave="line"):
    """A JPEG-LS dataset of `frames`, written and read back, and the samples its pixel_array must
    give."""
    words = 8 if bits_stored <= 8 else 16
    ds = dataset_of(frames, bits_stored, words, signed, syntax, photometric)
    unsigned = np.uint8 if words == 8 else np.uint16
    mask = (1 << bits_stored) - 1
    streams = [jls.encode((frame.astype(np.int64) & mask).astype(unsigned), near=near,
                          maxval=mask, interleave=interleave) for frame in frames]
    ds.PixelData = encapsulate(streams)
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    return written_and_read(ds)[1]


def test_handler_is_registered_first():
    assert pydicom.config.pixel_data_handlers[0] is jls.dicom
    assert jls.dicom.supports_transfer_syntax(JPEGLSNearLossless)
    assert not jls.dicom.supports_transfer_syntax(ExplicitVRLittleEndian)


@pytest.mark.parametrize("count,shape,bits,signed,syntax,near", [
    (1, (32, 40), 8, False, JPEGLSLossless, 0),
    (3, (32, 40), 8, False, JPEGLSLossless, 0),
    (1, (24, 30, 3), 8, False, JPEGLSLossless, 0),
    (2, (24, 30, 3), 8, False, JPEGLSNearLossless, 3),
    (4, (20, 26), 12, False, JPEGLSLossless, 0),
    (1, (20, 26), 12, True, JPEGLSLossless, 0),
    (3, (20, 26), 12, True, JPEGLSNearLossless, 2),
    (2, (20, 26), 16, True, JPEGLSLossless, 0),
    (2, (20, 26), 7, True, JPEGLSLossless, 0),
    (2, (20, 26), 16, False, JPEGLSNearLossless, 5),
])
def test_frames_colour_and_signed_samples(rng, count, shape, bits, signed, syntax, near):
    low, high = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    dtype = (np.int8 if bits <= 8 else np.int16) if signed else (np.uint8 if bits <= 8 else np.uint16)
    frames = [(smooth_image(rng, shape, high - low, np.int64) + low).astype(dtype) for _ in range(count)]
    ds = make_dataset(frames, bits, signed, syntax, near=near)
    pixels = ds.pixel_array
    expected = np.stack(frames) if count > 1 else frames[0]
    assert pixels.dtype == expected.dtype and pixels.shape == expected.shape
    error = np.abs(pixels.astype(np.int64) - expected.astype(np.int64))
    # Near-lossless errors wrap around the alphabet at its ends, as modular arithmetic allows.
    assert np.minimum(error, (1 << bits) - error).max() <= near
    if near == 0:
        np.testing.assert_array_equal(pixels, expected)


def test_colour_streams_of_any_interleave(rng):
    frame = smooth_image(rng, (12, 14, 3), 255, np.uint8)
    for interleave in ("none", "line", "sample"):
        np.testing.assert_array_equal(make_dataset([frame], 8, False, JPEGLSLossless,
                                                   interleave=interleave).pixel_array, frame)


def test_frames_that_do_not_match_the_dataset(rng):
    frame = smooth_image(rng, (12, 14), 255, np.uint8)
    ds = make_dataset([frame, frame], 8, False, JPEGLSLossless)
    ds.Rows = 13
    with pytest.raises(ValueError, match="dataset says"):
        jls.dicom.get_pixeldata(ds)
    ds = make_dataset([frame, frame], 8, False, JPEGLSLossless)
    ds.NumberOfFrames = 3
    with pytest.raises(ValueError):
        jls.dicom.get_pixeldata(ds)
    # Frames the Pixel Data does not hold are refused before memory for them is taken: 10^8
    # frames of this size would be 17 GB.
    ds.NumberOfFrames = 10**8
    with pytest.raises(ValueError, match="holds 2 frames"):
        jls.dicom.get_pixeldata(ds)
    ds = make_dataset([frame], 8, False, JPEGLSLossless)
    ds.PixelData = encapsulate([b"\xff\xd8\xff\xf7" + bytes(30)])
    with pytest.raises(jls.Error):
        jls.dicom.get_pixeldata(ds)
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    with pytest.raises(NotImplementedError):
        jls.dicom.get_pixeldata(ds)


def native_dataset(frames, bits_stored, signed, planar=0, photometric=None):
    """An uncompressed Explicit VR Little Endian dataset of `frames`, signed samples stored
    sign-extended into their words as most modalities write them."""
    words = 8 * frames[0].itemsize
    ds = dataset_of(frames, bits_stored, words, signed, ExplicitVRLittleEndian, photometric, planar)
    stacked = np.stack(frames)
    if planar:
        stacked = stacked.transpose(0, 3, 1, 2)
    data = np.ascontiguousarray(stacked).astype(stacked.dtype.newbyteorder("<")).tobytes()
    ds.PixelData = data + b"\0" * (len(data) % 2)
    return ds


def written_and_read(ds):
    buffer = io.BytesIO()
    pydicom.dcmwrite(buffer, ds, write_like_original=False)
    return buffer.getvalue(), pydicom.dcmread(io.BytesIO(buffer.getvalue()))


def items_of_pixel_data(data):
    """The Basic Offset Table and the fragments of the encapsulated Pixel Data in a file's
    bytes, read by hand: (FFFE,E000) items up to the (FFFE,E0DD) delimiter."""
    start = data.rindex(b"\xe0\x7f\x10\x00OB\x00\x00\xff\xff\xff\xff") + 12
    items, pos = [], start
    while True:
        tag, length = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        if tag == b"\xfe\xff\xdd\xe0":
            assert length == 0 and pos + 8 == len(data)
            break
        assert tag == b"\xfe\xff\x00\xe0", tag
        items.append((pos, data[pos + 8:pos + 8 + length]))
        pos += 8 + length
    table = np.frombuffer(items[0][1], "<u4")
    first_fragment = items[1][0]
    return [int(offset) for offset in table], [(pos - first_fragment, value) for pos, value in items[1:]]


@pytest.mark.parametrize("name,count,shape,bits,signed,planar,near", [
    ("signed CT", 1, (48, 40), 12, True, 0, 0),
    ("signed CT, 16 bits stored", 2, (48, 40), 16, True, 0, 0),
    ("signed, near-lossless", 3, (30, 26), 12, True, 0, 2),
    ("RGB stored plane by plane", 1, (24, 30, 3), 8, False, 1, 0),
    ("RGB, near-lossless", 2, (24, 30, 3), 8, False, 0, 3),
    ("multi-frame grey", 5, (21, 17), 8, False, 0, 0),
    ("multi-frame 10 bits", 4, (21, 17), 10, False, 0, 0),
    ("signed 6 bits in bytes", 2, (16, 18), 6, True, 0, 0),
])
def test_compress_reads_back_through_pydicom(rng, name, count, shape, bits, signed, planar, near):
    low, high = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    dtype = np.dtype(f"{'i' if signed else 'u'}{1 if bits <= 8 else 2}")
    frames = [(smooth_image(rng, shape, high - low, np.int64) + low).astype(dtype) for _ in range(count)]
    ds = native_dataset(frames, bits, signed, planar=planar)
    uncompressed = len(ds.PixelData)

    assert jls.dicom.compress(ds, near=near) is ds
    data, back = written_and_read(ds)
    assert back.file_meta.TransferSyntaxUID == (JPEGLSNearLossless if near else JPEGLSLossless)
    assert (back.Rows, back.Columns, back.BitsStored, back.PixelRepresentation) == (shape[0], shape[1], bits, signed)
    if len(shape) == 3:
        assert back.PlanarConfiguration == 0
    if near:
        assert back.LossyImageCompression == "01"
        assert back.LossyImageCompressionMethod == "ISO_14495_1"
        compressed = sum(len(jls.encode(frame, near=near, bits=bits)) for frame in frames)
        assert float(back.LossyImageCompressionRatio) == pytest.approx(uncompressed / compressed, abs=0.01)
    else:
        assert "LossyImageCompression" not in back

    # Each frame one fragment of even length, where the offset table says, padded after EOI.
    offsets, fragments = items_of_pixel_data(data)
    assert len(offsets) == len(fragments) == count
    assert offsets == [position for position, _ in fragments]
    for fragment in fragments:
        value = fragment[1]
        assert len(value) % 2 == 0 and value[:2] == b"\xff\xd8"
        assert value.endswith(b"\xff\xd9") or value.endswith(b"\xff\xd9\x00")

    pixels = back.pixel_array
    expected = np.stack(frames) if count > 1 else frames[0]
    assert pixels.dtype == expected.dtype and pixels.shape == expected.shape
    error = np.abs(pixels.astype(np.int64) - expected.astype(np.int64))
    assert np.minimum(error, (1 << bits) - error).max() <= near


def test_compress_pads_odd_streams():
    # Frames whose streams are, with these samples, of odd and even lengths.
    rng = np.random.default_rng(1)
    frames = [rng.integers(0, top, (9, 11)).astype(np.uint8) for top in (3, 7, 40, 90, 150)]
    lengths = [len(jls.encode(frame)) for frame in frames]
    assert {length % 2 for length in lengths} == {0, 1}, lengths
    ds = native_dataset(frames, 8, False)
    jls.dicom.compress(ds)
    offsets, fragments = items_of_pixel_data(written_and_read(ds)[0])
    for length, (_, value) in zip(lengths, fragments):
        assert len(value) == length + length % 2
    np.testing.assert_array_equal(written_and_read(ds)[1].pixel_array, np.stack(frames))


def test_compress_adds_to_earlier_lossy_compression(rng):
    ds = native_dataset([smooth_image(rng, (20, 20), 255, np.uint8)], 8, False)
    ds.LossyImageCompression = "01"
    ds.LossyImageCompressionRatio = "8.5"
    ds.LossyImageCompressionMethod = "ISO_10918_1"
    jls.dicom.compress(ds, near=1, interleave="sample")
    back = written_and_read(ds)[1]
    assert list(back.LossyImageCompressionMethod) == ["ISO_10918_1", "ISO_14495_1"]
    assert float(back.LossyImageCompressionRatio[0]) == 8.5 and float(back.LossyImageCompressionRatio[1]) > 1


def test_compress_refusals(rng):
    grey = smooth_image(rng, (8, 8), 255, np.uint8)
    cases = [
        (lambda ds: None, {"near": 300}, jls.Error),
        (lambda ds: setattr(ds, "BitsAllocated", 32), {}, NotImplementedError),
        (lambda ds: setattr(ds, "HighBit", 3), {}, NotImplementedError),
        (lambda ds: setattr(ds, "PhotometricInterpretation", "YBR_FULL_422"), {}, NotImplementedError),
        (lambda ds: setattr(ds.file_meta, "TransferSyntaxUID", JPEGLSLossless), {}, NotImplementedError),
    ]
    for change, params, error in cases:
        ds = native_dataset([grey], 8, False)
        change(ds)
        syntax, pixel_data = ds.file_meta.TransferSyntaxUID, ds.PixelData
        with pytest.raises(error):
            jls.dicom.compress(ds, **params)
        # Left as it was.
        assert (ds.file_meta.TransferSyntaxUID, ds.PixelData) == (syntax, pixel_data)
    ds = native_dataset([np.stack([grey] * 4, axis=2)], 8, False, photometric="RGB")
    ds.SamplesPerPixel = 4
    with pytest.raises(NotImplementedError, match="samples per pixel"):
        jls.dicom.compress(ds)
