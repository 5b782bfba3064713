"""The Python module dfp, built by this project's CMake with setuptools driving it.

The extension is the CMake target dfp_python (python/CMakeLists.txt); only it
and the libraries it links are built, in Release, for the Python running pip.
The build goes to build/pip (or $DFP_PIP_BUILD_DIR), never into the tree.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
WORK = Path(os.environ.get("DFP_PIP_BUILD_DIR", ROOT / "build" / "pip")).resolve()
JOBS = os.environ.get("DFP_PIP_JOBS", "4")


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        tree = WORK / "cmake"
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
             f"-DPython3_EXECUTABLE={sys.executable}", "-DDFP_BUILD_TESTS=OFF", "-DDFP_BUILD_BENCH=OFF"],
            check=True)
        subprocess.run(["cmake", "--build", str(tree), "--target", "dfp_python", "-j", JOBS], check=True)
        built = sorted((tree / "python" / "dfp").glob("_dfp*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one module in {tree / 'python' / 'dfp'}, found {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


WORK.mkdir(parents=True, exist_ok=True)
setup(
    packages=["dfp"],
    package_dir={"": "python"},
    ext_modules=[Extension("dfp._dfp", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(WORK / "setuptools")}, "egg_info": {"egg_base": str(WORK)}},
)
