"""Builds the extension `jls._jls` with the project's CMake build, libjls linked in statically, so
that the wheel needs nothing beside NumPy. `pip install .` and `python3 -m build` run this."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
# Beside the CMake build folder the README uses, which git ignores; never in the package.
WORK = pathlib.Path("build", "python-package")


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(\w+ VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_SHARED_LIBS=OFF",
            "-DJLS_BUILD_APP=OFF", "-DJLS_BUILD_BENCH=OFF", "-DJLS_BUILD_TESTS=OFF",
            # The interpreter running the build is the one the module is for, venv or not.
            f"-DJLS_PYTHON_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "jls_python", "-j", jobs], check=True)
        built = build_dir / "python" / "jls" / pathlib.Path(self.get_ext_filename(ext.name)).name
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


(ROOT / WORK).mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("jls._jls", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(WORK)}, "egg_info": {"egg_base": str(WORK)}},
)
