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


def make_dataset(frames, bits_stored, signed, syntax, near=0, photometric=None, interleave="line"):
    """A JPEG-LS dataset of `frames` (each (rows, columns) or (rows, columns, samples)), written
    and read back, and the samples its pixel_array must give."""
    first = frames[0]
    words = 8 if bits_stored <= 8 else 16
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
        ds.PlanarConfiguration = 0
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = words, bits_stored, bits_stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    if len(frames) > 1:
        ds.NumberOfFrames = len(frames)
    unsigned = np.uint8 if words == 8 else np.uint16
    mask = (1 << bits_stored) - 1
    streams = [jls.encode((frame.astype(np.int64) & mask).astype(unsigned), near=near,
                          maxval=mask, interleave=interleave) for frame in frames]
    ds.PixelData = encapsulate(streams)
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    buffer = io.BytesIO()
    pydicom.dcmwrite(buffer, ds, write_like_original=False)
    buffer.seek(0)
    return pydicom.dcmread(buffer)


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
    ds = make_dataset([frame], 8, False, JPEGLSLossless)
    ds.PixelData = encapsulate([b"\xff\xd8\xff\xf7" + bytes(30)])
    with pytest.raises(jls.Error):
        jls.dicom.get_pixeldata(ds)
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    with pytest.raises(NotImplementedError):
        jls.dicom.get_pixeldata(ds)
