"""The package where users get it: `cmake --install` for Debian's interpreter, and `pip install .`
and `python3 -m build` into a fresh virtual environment, each importing with no help."""
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import zipfile

import pytest

from conftest import ROOT

# Imports the package as a user would, with the numcodecs codec found through its entry point
# before jls is imported, and prints where the package lies.
USE_SCRIPT = """
import numcodecs, numpy
codec = numcodecs.get_codec({"id": "jpegls", "maxval": 4095})
import sys
assert "jls" in sys.modules  # loaded by numcodecs through the entry point
import jls, jls.pillow, jls.dicom
a = numpy.arange(12, dtype=numpy.uint16).reshape(3, 4) * 300
assert (codec.decode(codec.encode(a)) == a).all()
assert (jls.decode(jls.encode(a)) == a).all()
print(jls.__file__)
"""


def clean_environment():
    """The environment without what points at the build tree."""
    return {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "LD_LIBRARY_PATH")}


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, env=clean_environment(), **kwargs)
    assert result.returncode == 0, f"{command}\n{result.stdout[-3000:]}\n{result.stderr[-3000:]}"
    return result.stdout


@pytest.mark.skipif("JLS_BUILD_DIR" not in os.environ, reason="needs the build tree (run through ctest)")
def test_installed_package_imports(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", os.environ["JLS_BUILD_DIR"], "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL)
    version = sysconfig.get_python_version()
    site = prefix / "lib" / f"python{version}" / "dist-packages"
    assert (site / "jls" / "__init__.py").is_file()
    assert (site / "jls" / "py.typed").is_file() and (site / "jls" / "_jls.pyi").is_file()
    env = clean_environment()
    env["PYTHONPATH"] = str(site)
    result = subprocess.run([sys.executable, "-c", USE_SCRIPT], env=env, capture_output=True, text=True,
                            cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip().startswith(str(site))


def source_tree(destination):
    """The files of the project that git would check out, without build folders."""
    ignore = shutil.ignore_patterns(".git", "build*", "corpus-data", "__pycache__", "tests", "bench", "fuzz", "app")
    shutil.copytree(ROOT, destination, ignore=ignore)
    return destination


@pytest.mark.slow
def test_pip_install_and_wheel_in_a_virtual_environment(tmp_path):
    # The sdist first: installing from what it holds shows it holds all the build needs.
    src = source_tree(tmp_path / "src")
    run([sys.executable, "-m", "build", "--no-isolation", "--sdist", "--outdir", str(tmp_path / "dist"), str(src)])
    (sdist,) = (tmp_path / "dist").glob("jls-*.tar.gz")
    with tarfile.open(sdist) as archive:
        archive.extractall(tmp_path / "unpacked")
    (package,) = (tmp_path / "unpacked").iterdir()

    # NumPy, numcodecs and the build tools come from the system's site-packages; nothing from
    # the network.
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)])
    python = venv / "bin" / "python"
    run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", "."], cwd=package)
    where = run([str(python), "-c", USE_SCRIPT], cwd=tmp_path).strip()
    assert pathlib.Path(where).is_relative_to(venv), where

    # The wheel, from the same tree: its CMake build is the one pip just made.
    run([str(python), "-m", "build", "--no-isolation", "--wheel", "--outdir", str(tmp_path / "dist"), "."],
        cwd=package)
    (wheel,) = (tmp_path / "dist").glob("jls-*.whl")
    names = zipfile.ZipFile(wheel).namelist()
    for name in ("jls/__init__.py", "jls/numcodecs.py", "jls/pillow.py", "jls/dicom.py", "jls/_jls.pyi",
                 "jls/py.typed"):
        assert name in names
    assert any(name.startswith("jls/_jls.") and name.endswith(".so") for name in names)
    (entry_points,) = [name for name in names if name.endswith(".dist-info/entry_points.txt")]
    assert "jpegls = jls.numcodecs:JpegLs" in zipfile.ZipFile(wheel).read(entry_points).decode()
