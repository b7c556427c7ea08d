"""The Python package: the thumbnails `zanpictors thumb` writes, files in
memory, previews and extraction as `zanpictors list`/`extract` give them,
the exceptions a caller sees, and threads that run at once."""
import json
import os
import pathlib
import subprocess
import threading

import pytest

import zanpictors
from conftest import SAMPLES, corpus_sample, sample_files


def thumb_png(cli, path, size, tmp_path):
    """The PNG `zanpictors thumb` writes for the file, or None."""
    out = tmp_path / "thumb.png"
    if out.exists():
        out.unlink()
    result = subprocess.run([cli, "thumb", str(path), "-s", str(size), "-o", str(out), "-j", "1"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out.read_bytes() if result.returncode == 0 else None


@pytest.mark.parametrize("path", sample_files() + corpus_sample(), ids=lambda p: p.name)
def test_png_equals_what_thumb_writes_and_memory_equals_file(cli, path, tmp_path):
    expected = thumb_png(cli, path, 160, tmp_path)
    if expected is None:
        with pytest.raises(zanpictors.NoThumbnailError):
            zanpictors.thumbnail(path, 160, format="png")
        return
    assert zanpictors.thumbnail(path, 160, format="png") == expected
    assert zanpictors.thumbnail(path.read_bytes(), 160, format="png") == expected
    assert zanpictors.thumbnail(str(path), (160, 160), format="png") == expected


def test_rgba_thumbnail_has_size_pixels_and_buffer():
    numpy = pytest.importorskip("numpy")
    thumb = zanpictors.thumbnail(SAMPLES / "disc-alpha.png", (64, 48))
    assert 0 < thumb.width <= 64 and 0 < thumb.height <= 48
    assert thumb.pixels.shape == (thumb.height, thumb.width, 4)
    assert thumb.pixels.dtype == numpy.uint8
    view = memoryview(thumb)
    assert view.shape == (thumb.height, thumb.width, 4) and view.readonly
    assert thumb.tobytes() == view.tobytes() == thumb.pixels.tobytes()
    # transparent around the disc by default, on white when asked
    assert thumb.pixels[0, 0, 3] == 0
    white = zanpictors.thumbnail(SAMPLES / "disc-alpha.png", (64, 48), alpha=False)
    assert tuple(white.pixels[0, 0]) == (255, 255, 255, 255)


def test_settings_by_python_name_and_by_file_key_are_the_same():
    path = SAMPLES / "camera-exif.jpg"
    default = zanpictors.thumbnail(path, 320, format="png")
    by_name = zanpictors.thumbnail(path, 320, format="png", avoid_enlarging_previews=True)
    by_key = zanpictors.thumbnail(path, 320, format="png", AvoidEnlargingPreviews=1)
    assert by_name == by_key
    assert by_name != default, "the small EXIF thumbnail is enlarged by default, not with the setting"


def test_previews_and_extract_match_the_command_line(cli, tmp_path):
    for path in [SAMPLES / "camera-exif.jpg", SAMPLES / "camera.nef", SAMPLES / "document.psd"]:
        listed = json.loads(subprocess.run([cli, "list", "--json", str(path)], capture_output=True,
                                           check=True).stdout)["previews"]
        got = zanpictors.previews(path)
        fields = ["index", "owner", "width", "height", "bytes", "orientation", "chosen"]
        assert [[p[f] for f in fields] + [p["kind"]] for p in got] == \
               [[p[f] for f in fields] + [p["type"]] for p in listed]
        assert got == zanpictors.previews(path.read_bytes())
        for p in got:
            out = tmp_path / "preview.bin"
            subprocess.run([cli, "extract", str(path), "-i", str(p["index"]), "-o", str(out)], check=True)
            assert zanpictors.extract(path, p["index"]) == out.read_bytes()
        assert got, f"{path.name} holds previews"


@pytest.mark.parametrize("call, error", [
    (lambda d: zanpictors.thumbnail(d / "missing.jpg"), FileNotFoundError),
    (lambda d: zanpictors.thumbnail(d), zanpictors.UnreadableError),
    (lambda d: zanpictors.thumbnail(d / "notes.txt"), zanpictors.NoThumbnailError),
    (lambda d: zanpictors.thumbnail(b"\xff\xd8\xff\xe0 truncated"), zanpictors.NoThumbnailError),
    (lambda d: zanpictors.thumbnail(d / "notes.txt", 0), ValueError),
    (lambda d: zanpictors.thumbnail(d / "notes.txt", format="gif"), ValueError),
    (lambda d: zanpictors.thumbnail(SAMPLES / "landscape.jpg", NoSuchSetting=1), ValueError),
    (lambda d: zanpictors.thumbnail(SAMPLES / "landscape.jpg", mpf_previews="yes"), TypeError),
    (lambda d: zanpictors.thumbnail(42), TypeError),
    (lambda d: zanpictors.previews(d / "missing.jpg"), FileNotFoundError),
    (lambda d: zanpictors.extract(SAMPLES / "landscape.jpg", 99), zanpictors.NoPreviewError),
    (lambda d: zanpictors.extract(SAMPLES / "landscape.jpg", -1), IndexError),
], ids=["missing", "folder", "not-a-picture", "damaged-bytes", "empty-box", "format", "unknown-setting",
        "setting-type", "source-type", "previews-missing", "extract-index", "extract-negative"])
def test_errors_raise_clear_exceptions(tmp_path, call, error):
    (tmp_path / "notes.txt").write_text("not a picture\n")
    with pytest.raises(error) as info:
        call(tmp_path)
    assert str(info.value)


def test_unreadable_file_raises_permission_error(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    path = tmp_path / "locked.jpg"
    path.write_bytes((SAMPLES / "landscape.jpg").read_bytes())
    path.chmod(0)
    with pytest.raises(PermissionError):
        zanpictors.thumbnail(path)


def test_errors_are_one_family():
    assert issubclass(zanpictors.NoThumbnailError, zanpictors.Error)
    assert issubclass(zanpictors.NoThumbnailError, ValueError)
    assert issubclass(zanpictors.UnreadableError, OSError)


def test_threads_make_thumbnails_at_once_with_the_lock_released():
    files = sample_files()
    expected = {p: zanpictors.thumbnail(p, 128, format="png") for p in files
                if p.suffix not in (".cpp",)}
    errors = []

    def work(offset):
        try:
            for k in range(len(files)):
                p = files[(offset + k) % len(files)]
                if zanpictors.thumbnail(p, 128, format="png") != expected[p]:
                    errors.append(p)
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i * 3,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
