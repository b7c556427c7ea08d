#!/usr/bin/python3
"""The desktop thumbnailer as a file manager runs it: installed under /usr
(the sandbox the thumbnail factory runs thumbnailers in shows only /usr),
found by GNOME's thumbnail factory through its .thumbnailer file, run on the
samples, and the saved thumbnails checked.

Every MIME type the installed entry claims is tried with a sample of that
type (the MIME database's guess from the sample's name and bytes, or
EXTRA_TYPES); a claimed type without a sample fails the test, so a type
added to the entry needs a sample in samples/.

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

BOXES = (128, 256, 512)

# The thumbnail size expected of each sample in the 128, 256 and 512 boxes.
# The camera JPEG shows the thumbnailer's settings: its 160 x 120 Exif
# preview (4:3) serves the 128 box, while the larger boxes get the 3:2
# picture itself rather than the preview enlarged. The TIFF's 300 x 200
# picture, decoded itself when no preview covers the box, keeps its size as
# plain pictures do. Icons, cursors and animated cursors keep their size;
# metafiles are drawn at most at their own size. The raw files of the
# sub-directory layout have a 640 x 427 preview there (read with
# SubIFDPreviews=1); those of the chain layout a 320 x 213 preview, enlarged
# for the 512 box as no picture of theirs decodes. The raw files of their
# own layouts keep a 640 x 427 preview and a 160 x 120 thumbnail, which
# serves the 128 box as the camera JPEG's does (the MRW has no thumbnail).
# A sample missing from this table is only checked to fit its box.
SIZES = {
    "camera-exif.jpg": [(128, 96), (256, 171), (512, 341)],
    "two-images.tif": [(128, 86), (256, 171), (300, 200)],
    "document.psd": [(128, 86), (256, 171), (512, 342)],
    "disc.ico": [(48, 48)] * 3,
    "pointer.cur": [(32, 32)] * 3,
    "spinner.ani": [(32, 32)] * 3,
    "drawing.wmf": [(128, 85), (240, 160), (240, 160)],
    "drawing.emf": [(128, 96), (200, 150), (200, 150)],
    **{f"cover.{ext}": [(128, 96), (256, 192), (512, 384)] for ext in ("flac", "oga", "opus", "ogg", "wma")},
    **{f"cover.{ext}": [(128, 96), (256, 192), (512, 384)]
       for ext in ("wav", "aiff", "dsf", "ape", "wv", "mpc", "mka")},
    **{f"camera.{ext}": [(128, 86), (256, 171), (512, 342)] for ext in ("dng", "nef", "nrw")},
    **{f"camera.{ext}": [(128, 86), (256, 170), (512, 341)]
       for ext in ("cr2", "arw", "sr2", "srf", "pef", "dcr", "kdc", "k25", "srw")},
    **{f"camera.{ext}": [(128, 96), (256, 171), (512, 342)]
       for ext in ("cr3", "crw", "raf", "rw2", "raw", "orf", "x3f")},
    "camera.mrw": [(128, 86), (256, 171), (512, 342)],
}

# Kinds made here by their own format's tools from a sample, into the test's
# folder, rather than kept in samples/: a WebP photo (cwebp), a HEIC and an
# AVIF picture (heif-enc, HEVC and AV1) and a JPEG XL one (cjxl), each of the
# landscape JPEG.
SILENCE = "head -c 16000 /dev/zero"
RAW_FLAC = "--force-raw-format --endian=little --sign=signed --channels=1 --bps=16 --sample-rate=8000"
RAW_OPUS = "--raw --raw-rate 8000 --raw-chan 1"
RAW_VORBIS = "-r -R 8000 -C 1"
# The base64 of a picture block (type 3, JPEG) holding the landscape JPEG.
PICTURE_BLOCK = ("python3 -c 'import base64, struct; d = open(\"landscape.jpg\", \"rb\").read(); "
                 "print(base64.b64encode(struct.pack(\">II\", 3, 10) + b\"image/jpeg\" "
                 "+ struct.pack(\">6I\", 0, 0, 0, 0, 0, len(d)) + d).decode())'")
# A WM/Picture attribute (type 3, JPEG) holding the landscape JPEG, added
# by mutagen to the ASF file named by the first argument.
WM_PICTURE = ("/usr/bin/python3 -c 'import struct, sys; from mutagen.asf import ASF, ASFByteArrayAttribute; "
              "d = open(\"landscape.jpg\", \"rb\").read(); a = ASF(sys.argv[1]); "
              "a[\"WM/Picture\"] = [ASFByteArrayAttribute(struct.pack(\"<bI\", 3, len(d)) "
              "+ \"image/jpeg\\0\\0\".encode(\"utf-16-le\") + d)]; a.save()'")
# The landscape JPEG as the front cover of the file named by the second
# argument, written by mutagen: into an ID3v2 tag (WAV, AIFF, DSF) or as
# the "Cover Art (Front)" item of an APEv2 tag (ape). For "dsf" and the
# APEv2 kinds, a file of the kind's header and a little data is made first
# (no encoder of DSF, Monkey's Audio or Musepack is at hand).
TAG_PICTURE = (
    "/usr/bin/python3 -c 'import struct, sys\n"
    "kind, path = sys.argv[1:3]; d = open(\"landscape.jpg\", \"rb\").read()\n"
    "q = lambda v: struct.pack(\"<Q\", v); i = lambda v: struct.pack(\"<I\", v)\n"
    "fmt = b\"fmt \" + q(52) + i(1) + i(0) + i(1) + i(1) + i(2822400) + i(1) + q(256) + i(4096) + i(0)\n"
    "data = b\"data\" + q(44) + bytes(32)\n"
    "heads = {\"dsf\": b\"DSD \" + q(28) + q(28 + len(fmt) + len(data)) + q(0) + fmt + data,\n"
    "         \"mac\": b\"MAC \" + bytes(60), \"mpck\": b\"MPCK\" + bytes(60)}\n"
    "if kind in heads: open(path, \"wb\").write(heads[kind])\n"
    "if kind in (\"wav\", \"aiff\", \"dsf\"):\n"
    " import mutagen.wave, mutagen.aiff, mutagen.dsf; from mutagen.id3 import APIC\n"
    " a = {\"wav\": mutagen.wave.WAVE, \"aiff\": mutagen.aiff.AIFF, \"dsf\": mutagen.dsf.DSF}[kind](path)\n"
    " a.add_tags(); a.tags.add(APIC(encoding=3, mime=\"image/jpeg\", type=3, desc=\"\", data=d)); a.save()\n"
    "else:\n"
    " from mutagen.apev2 import APEv2, APEValue, BINARY\n"
    " t = APEv2(); t[\"Cover Art (Front)\"] = APEValue(b\"cover.jpg\\0\" + d, BINARY); t.save(path)'")
PCM = f"{SILENCE} | ffmpeg -loglevel error -f s16le -ar 8000 -ac 1 -i - -y"
MADE = [
    ("photo.webp", ["cwebp", "-quiet", "-q", "80", "landscape.jpg", "-o"]),
    ("photo.heic", ["heif-enc", "-q", "60", "landscape.jpg", "-o"]),
    ("photo.avif", ["heif-enc", "-A", "-q", "60", "landscape.jpg", "-o"]),
    ("photo.jxl", ["cjxl", "--quiet", "--lossless_jpeg=0", "-d", "2", "landscape.jpg"]),
    # Audio files whose front cover is the landscape JPEG, made from half a
    # second of silence: FLAC and FLAC in Ogg (flac), Opus (opusenc), and
    # Vorbis (oggenc) tagged with a base64 picture block (vorbiscomment).
    # The command's last argument, the file to make, is the shell's $0.
    ("cover.flac", ["sh", "-c", f"{SILENCE} | flac -s {RAW_FLAC} --picture='3||||landscape.jpg' -o \"$0\" -"]),
    ("cover.oga", ["sh", "-c", f"{SILENCE} | flac -s --ogg {RAW_FLAC} --picture='3||||landscape.jpg' -o \"$0\" -"]),
    ("cover.opus", ["sh", "-c", f"{SILENCE} | opusenc --quiet {RAW_OPUS} --picture '3||||landscape.jpg' - \"$0\""]),
    ("cover.ogg", ["sh", "-c", f"{SILENCE} | oggenc -Q {RAW_VORBIS} -o \"$0\" - && "
                   f"vorbiscomment -a -t \"METADATA_BLOCK_PICTURE=$({PICTURE_BLOCK})\" \"$0\""]),
    # WMA (ffmpeg) given a WM/Picture attribute by mutagen.
    ("cover.wma", ["sh", "-c", f"{SILENCE} | ffmpeg -loglevel error -f s16le -ar 8000 -ac 1 -i - -c:a wmav2 -y \"$0\" && "
                   f"{WM_PICTURE} \"$0\""]),
    # WAV and AIFF (ffmpeg) and DSF with an ID3v2 tag; WavPack (ffmpeg),
    # Monkey's Audio and Musepack with an APEv2 tag; Matroska audio
    # (ffmpeg) with the cover attached as cover.jpg.
    ("cover.wav", ["sh", "-c", f"{PCM} \"$0\" && {TAG_PICTURE} wav \"$0\""]),
    ("cover.aiff", ["sh", "-c", f"{PCM} \"$0\" && {TAG_PICTURE} aiff \"$0\""]),
    ("cover.dsf", ["sh", "-c", f"{TAG_PICTURE} dsf \"$0\""]),
    ("cover.wv", ["sh", "-c", f"{PCM} -c:a wavpack \"$0\" && {TAG_PICTURE} ape \"$0\""]),
    ("cover.ape", ["sh", "-c", f"{TAG_PICTURE} mac \"$0\""]),
    ("cover.mpc", ["sh", "-c", f"{TAG_PICTURE} mpck \"$0\""]),
    ("cover.mka", ["sh", "-c", f"{PCM} -c:a libopus -attach landscape.jpg -metadata:s:t mimetype=image/jpeg "
                   "-metadata:s:t filename=cover.jpg \"$0\""]),
]

# Types a sample has that no file name or magic tells: the TIFF sample holds
# two pages.
EXTRA_TYPES = {
    "two-images.tif": ["image/x-tiff-multipage"],
}

# Samples whose type the MIME database does not know: shared-mime-info has
# no type of Samsung's raw files and takes them for TIFF; other MIME
# databases name them image/x-samsung-srw.
OWN_TYPES = {
    "camera.srw": "image/x-samsung-srw",
}


def claimed_types(entry):
    """The MIME types of a .thumbnailer file's MimeType key, in order."""
    with open(entry, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key.strip() == "MimeType":
                return [t for t in value.strip().split(";") if t]
    return []


def sample_types(folders, gio):
    """Each sample's path and MIME types: the MIME database's guess from its
    name and first bytes (or OWN_TYPES), and EXTRA_TYPES."""
    types = {}
    for folder in folders:
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if not os.path.isfile(path) or name.endswith((".cpp", ".md", ".txt")):
                continue
            with open(path, "rb") as f:
                guessed, _ = gio.content_type_guess(path, f.read(4096))
            guessed = OWN_TYPES.get(name, guessed)
            types.setdefault(name, (path, [guessed] + EXTRA_TYPES.get(name, [])))
    return types


def sample_for(mime, types, gio):
    """The first sample of a MIME type (aliases count as the type); for a
    type no sample has itself, such as image/x-dcraw that only names the
    raw types' parent, the first sample of a type under it."""
    for name, (_, kinds) in types.items():
        if any(gio.content_type_equals(mime, kind) for kind in kinds):
            return name
    for name, (_, kinds) in types.items():
        if any(gio.content_type_is_a(kind, mime) for kind in kinds):
            return name
    return None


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

        from gi.repository import Gio, GnomeDesktop  # reads the folders above when the factory is made

        sizes = dict(zip(BOXES, (GnomeDesktop.DesktopThumbnailSize.NORMAL, GnomeDesktop.DesktopThumbnailSize.LARGE,
                                 GnomeDesktop.DesktopThumbnailSize.XLARGE)))
        factories = {box: GnomeDesktop.DesktopThumbnailFactory.new(size) for box, size in sizes.items()}
        if saved_data_dirs is None:
            del os.environ["XDG_DATA_DIRS"]
        else:
            os.environ["XDG_DATA_DIRS"] = saved_data_dirs

        failures = []
        inputs = os.path.join(work, "my pictures")
        os.makedirs(inputs)
        claimed = claimed_types(os.path.join(data_dirs, "thumbnailers", "zanpictors.thumbnailer"))
        if not claimed:
            failures.append("the thumbnailer entry claims no MIME type")
        made = os.path.join(work, "made")
        os.makedirs(made)
        for name, command in MADE:
            if subprocess.run(command + [os.path.join(made, name)], cwd=samples, check=False,
                              stdout=subprocess.DEVNULL).returncode != 0:
                failures.append(f"{name}: {command[0]} could not make it")
        types = sample_types([samples, made], Gio)
        for mime in claimed:
            name = sample_for(mime, types, Gio)
            if name is None:
                failures.append(f"{mime}: claimed by the thumbnailer, but no sample in {samples} has this type")
                continue
            expected = SIZES.get(name)
            source = types[name][0]
            path = os.path.join(inputs, "%" + name)  # a name that needs escaping in the URI
            shutil.copy(source, path)
            uri = "file://" + "/".join(
                "".join(c if c.isalnum() or c in "-._~" else "%%%02X" % ord(c) for c in part)
                for part in path.split("/"))
            mtime = int(os.stat(path).st_mtime)
            for box, factory in factories.items():
                what = f"{name} as {mime} at {box}"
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
                made = (pixbuf.get_width(), pixbuf.get_height())
                if expected is not None and made != expected[BOXES.index(box)]:
                    size = expected[BOXES.index(box)]
                    failures.append(f"{what}: {made[0]}x{made[1]}, expected {size[0]}x{size[1]}")
                elif expected is None and not (0 < made[0] <= box and 0 < made[1] <= box):
                    failures.append(f"{what}: {made[0]}x{made[1]} does not fit the box")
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
