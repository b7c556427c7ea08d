#!/usr/bin/env python3
"""`make install` for programs that embed the library: installs the build
into a temporary prefix, then builds the README's C example with the
installed header and pkg-config file and runs it, and imports the installed
Python package with the system's Python (it finds the library by itself).

usage: install_test.py CMAKE BUILD_DIR SOURCE_DIR"""
import glob
import os
import subprocess
import sys
import tempfile


def main():
    cmake, build_dir, source_dir = sys.argv[1:4]
    sample = os.path.join(source_dir, "samples", "camera-exif.jpg")
    with tempfile.TemporaryDirectory(prefix="zanpictors-install-") as prefix:
        subprocess.run([cmake, "--install", build_dir, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        lib = os.path.join(prefix, "lib", "libzanpictors.so")
        assert os.path.islink(lib) and os.path.exists(lib), "lib/libzanpictors.so links to the module"

        readme = open(os.path.join(source_dir, "README.md"), encoding="utf-8").read()
        start = readme.index("/* thumb.c:")
        example = os.path.join(prefix, "thumb.c")
        with open(example, "w") as f:
            f.write(readme[start:readme.index("```", start)])
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib", "pkgconfig"))
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "zanpictors"], env=env, check=True,
                               capture_output=True, text=True).stdout.split()
        program = os.path.join(prefix, "thumb")
        subprocess.run(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", example, *flags, "-o", program], check=True)
        out = os.path.join(prefix, "out.png")
        run = subprocess.run([program, sample, out], env=dict(env, LD_LIBRARY_PATH=os.path.join(prefix, "lib")),
                             capture_output=True, text=True, check=True)
        assert run.stdout.startswith("256x192\n"), run.stdout
        assert open(out, "rb").read(8) == b"\x89PNG\r\n\x1a\n"

        site = glob.glob(os.path.join(prefix, "lib", "python3*", "dist-packages"))
        assert len(site) == 1, "the package is installed for the system's Python"
        env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "PYTHONPATH")}
        env["PYTHONPATH"] = site[0]
        code = ("import zanpictors, sys; assert zanpictors.__file__.startswith(sys.argv[1]), zanpictors.__file__;"
                "t = zanpictors.thumbnail(sys.argv[2], 256); print(t.width, t.height)")
        run = subprocess.run(["/usr/bin/python3", "-c", code, prefix, sample], env=env, capture_output=True,
                             text=True, cwd=prefix)
        assert run.returncode == 0, run.stderr
        assert run.stdout == "256 192\n", run.stdout
    print("installed library, header, pkg-config file and Python package work")


if __name__ == "__main__":
    main()
