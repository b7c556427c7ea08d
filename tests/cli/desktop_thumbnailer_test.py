#!/usr/bin/python3
"""The desktop thumbnailer as a file manager runs it: installed under /usr
(the sandbox the thumbnail factory runs thumbnailers in shows only /usr),
found by GNOME's thumbnail factory through its .thumbnailer file, run on the
samples, and the saved thumbnails checked.

    desktop_thumbnailer_test.py CMAKE BUILD_DIR SAMPLES_DIR

Exits 77 (skipped) when the Python bindings of the factory are missing.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIP = 77

# The samples of the kinds the thumbnailer claims, their types, and the
# thumbnail size expected in the 128, 256 and 512 boxes. The camera JPEG
# shows the thumbnailer's settings: its 160 x 120 Exif preview (4:3) serves
# the 128 box, while the larger boxes get the 3:2 picture itself rather
# than the preview enlarged. The TIFF's 300 x 200 picture, decoded itself
# when no preview covers the box, keeps its size as plain pictures do.
# Icons and cursors keep their size.
CASES = [
    ("camera-exif.jpg", "image/jpeg", [(128, 96), (256, 171), (512, 341)]),
    ("two-images.tif", "image/tiff", [(128, 86), (256, 171), (300, 200)]),
    ("document.psd", "image/vnd.adobe.photoshop", [(128, 86), (256, 171), (512, 342)]),
    ("disc.ico", "image/vnd.microsoft.icon", [(48, 48)] * 3),
    ("pointer.cur", "image/x-win-bitmap", [(32, 32)] * 3),
]

# Kinds made here by their own tools from a sample: a WebP photo (cwebp, of
# the 1600 x 1200 landscape), decoded at the size that serves each box.
MADE = [
    ("photo.webp", "image/webp", ["cwebp", "-quiet", "-q", "80", "landscape.jpg", "-o"],
     [(128, 96), (256, 192), (512, 384)]),
]


def png_facts(path):
    """Width, height and the tEXt entries of a PNG file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: not a PNG"
    pos, width, height, text = 8, 0, 0, {}
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"{path}: bad CRC in {kind}"
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"tEXt":
            key, _, value = body.partition(b"\0")
            text[key.decode("latin-1")] = value.decode("latin-1")
        elif kind == b"IEND":
            break
        pos += 12 + length
    return width, height, text


def main():
    cmake, build_dir, samples = sys.argv[1:4]
    try:
        import gi
        gi.require_version("GnomeDesktop", "3.0")
    except (ImportError, ValueError) as e:
        print(f"skipped: GNOME's thumbnail factory is not available to Python ({e})")
        return SKIP

    # Installed under /usr, where the sandbox can see it.
    prefix = tempfile.mkdtemp(prefix="zanpictors-test-", dir="/usr/local")
    work = tempfile.mkdtemp(prefix="zanpictors-thumbnailer-")
    try:
        subprocess.run([cmake, "--install", build_dir, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        # Only our thumbnailer is visible to the factory: its system data
        # folder holds our entry and the MIME and GLib data, nothing else.
        data_dirs = os.path.join(work, "system-data")
        os.makedirs(os.path.join(data_dirs, "thumbnailers"))
        shutil.copy(os.path.join(prefix, "share/thumbnailers/zanpictors.thumbnailer"),
                    os.path.join(data_dirs, "thumbnailers"))
        os.symlink("/usr/share/mime", os.path.join(data_dirs, "mime"))
        os.symlink("/usr/share/glib-2.0", os.path.join(data_dirs, "glib-2.0"))
        saved_data_dirs = os.environ.get("XDG_DATA_DIRS")
        os.environ["XDG_DATA_HOME"] = os.path.join(work, "data")
        os.environ["XDG_CACHE_HOME"] = os.path.join(work, "cache")
        os.environ["XDG_DATA_DIRS"] = data_dirs
        os.environ.setdefault("G_MESSAGES_DEBUG", "all")

        from gi.repository import GnomeDesktop  # reads the folders above when the factory is made

        sizes = {
            128: GnomeDesktop.DesktopThumbnailSize.NORMAL,
            256: GnomeDesktop.DesktopThumbnailSize.LARGE,
            512: GnomeDesktop.DesktopThumbnailSize.XLARGE,
        }
        factories = {box: GnomeDesktop.DesktopThumbnailFactory.new(size) for box, size in sizes.items()}
        if saved_data_dirs is None:
            del os.environ["XDG_DATA_DIRS"]
        else:
            os.environ["XDG_DATA_DIRS"] = saved_data_dirs

        failures = []
        inputs = os.path.join(work, "my pictures")
        os.makedirs(inputs)
        made_dir = os.path.join(work, "made")
        os.makedirs(made_dir)
        cases = [(name, mime, expected, os.path.join(samples, name)) for name, mime, expected in CASES]
        for name, mime, command, expected in MADE:
            source = os.path.join(made_dir, name)
            subprocess.run(command + [source], cwd=samples, check=False)
            cases.append((name, mime, expected, source))
        for name, mime, expected, source in cases:
            if not os.path.exists(source):
                failures.append(f"{name}: sample missing")
                continue
            path = os.path.join(inputs, "%" + name)  # a name that needs escaping in the URI
            shutil.copy(source, path)
            uri = "file://" + "/".join(
                "".join(c if c.isalnum() or c in "-._~" else "%%%02X" % ord(c) for c in part)
                for part in path.split("/"))
            mtime = int(os.stat(path).st_mtime)
            for (box, factory), size in zip(factories.items(), expected):
                what = f"{name} at {box}"
                if not factory.can_thumbnail(uri, mime, mtime):
                    failures.append(f"{what}: the factory does not offer our thumbnailer")
                    continue
                try:
                    pixbuf = factory.generate_thumbnail(uri, mime, None)
                except Exception as e:  # GLib.Error
                    failures.append(f"{what}: no thumbnail ({e})")
                    continue
                if pixbuf is None:
                    failures.append(f"{what}: no thumbnail")
                    continue
                if (pixbuf.get_width(), pixbuf.get_height()) != size:
                    failures.append(f"{what}: {pixbuf.get_width()}x{pixbuf.get_height()}, expected {size[0]}x{size[1]}")
                factory.save_thumbnail(pixbuf, uri, mtime, None)
                saved = factory.lookup(uri, mtime)
                if not saved:
                    failures.append(f"{what}: not saved")
                    continue
                width, height, text = png_facts(saved)
                if (width, height) != (pixbuf.get_width(), pixbuf.get_height()):
                    failures.append(f"{what}: saved {width}x{height}, made {pixbuf.get_width()}x{pixbuf.get_height()}")
                if text.get("Thumb::URI") != uri:
                    failures.append(f"{what}: Thumb::URI is {text.get('Thumb::URI')!r}")
                if text.get("Thumb::MTime") != str(mtime):
                    failures.append(f"{what}: Thumb::MTime is {text.get('Thumb::MTime')!r}")
                print(f"{what}: {width}x{height}")

        # Types we do not claim have no thumbnailer here: no other one
        # (gdk-pixbuf's reads PNG) answered for us above.
        png = os.path.join(inputs, "plain.png")
        shutil.copy(os.path.join(samples, "disc-alpha.png"), png)
        if factories[256].can_thumbnail("file://" + png, "image/png", int(os.stat(png).st_mtime)):
            failures.append("image/png: another thumbnailer is visible to the factory")

        # The thumbnailer itself: nothing written for a file it cannot read.
        junk = os.path.join(inputs, "junk.jpg")
        with open(junk, "wb") as f:
            f.write(b"\xff\xd8\xff" + b"\0" * 61)
        out = os.path.join(work, "junk-out.png")
        rc = subprocess.run([os.path.join(prefix, "bin/zanpictors"), "thumbnail", "-s", "256", "file://" + junk, out],
                            stderr=subprocess.DEVNULL).returncode
        if rc == 0 or os.path.exists(out):
            failures.append(f"junk: exit status {rc}, output {'written' if os.path.exists(out) else 'absent'}")

        for f in failures:
            print("FAIL", f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(prefix, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
