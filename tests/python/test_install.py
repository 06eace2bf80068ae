"""`cmake --install` puts a package that Debian's interpreter imports, finding libjls beside it."""
import os
import subprocess
import sys
import sysconfig

import pytest


@pytest.mark.skipif("JLS_BUILD_DIR" not in os.environ, reason="needs the build tree (run through ctest)")
def test_installed_package_imports(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", os.environ["JLS_BUILD_DIR"], "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL)
    version = sysconfig.get_python_version()
    site = prefix / "lib" / f"python{version}" / "dist-packages"
    assert (site / "jls" / "__init__.py").is_file()
    script = ("import numpy, jls, jls.pillow, jls.dicom; "
              "a = numpy.arange(12, dtype=numpy.uint8).reshape(3, 4); "
              "assert (jls.decode(jls.encode(a)) == a).all(); print(jls.__file__)")
    env = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(site)
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip().startswith(str(site))
