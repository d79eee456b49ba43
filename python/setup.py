"""Records, in the built package, the directory of the programs it was built
with ($VUMO_BIN_DIR, which make install sets, else this repository's
build/bin), so that an installed package finds vumosim without $VUMOSIM.
Everything else is in pyproject.toml."""
import os

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


class BuildPy(build_py):
    def run(self):
        super().run()
        bin_dir = os.environ.get("VUMO_BIN_DIR") or os.path.join(os.path.dirname(HERE), "build", "bin")
        target = os.path.join(self.build_lib, "vumosim", "_built.py")
        with open(target, "w") as f:
            f.write('"""Written when the package was built: where its programs are."""\n')
            f.write(f"BIN_DIR = {os.path.abspath(bin_dir)!r}\n")


setup(cmdclass={"build_py": BuildPy})
