"""Thumbnails of pictures, camera raw files, documents, movies and audio covers.

    >>> import zanpictors
    >>> png = zanpictors.thumbnail("photo.jpg", 256, format="png")
    >>> thumb = zanpictors.thumbnail(open("photo.jpg", "rb").read(), (320, 240))
    >>> thumb.width, thumb.height, thumb.pixels.shape
    (320, 213, (213, 320, 4))

Each call is independent (its box and settings are its own) and releases
the interpreter lock while it works, so threads make thumbnails at once.
"""
import os

from . import _zanpictors

__all__ = ["thumbnail", "previews", "extract", "Thumbnail", "Error", "NoThumbnailError", "NoPreviewError",
           "UnreadableError", "SETTINGS", "__version__"]
__version__ = _zanpictors.version

Thumbnail = _zanpictors.Thumbnail


class Error(Exception):
    """What the library raises (besides FileNotFoundError, PermissionError, ValueError and MemoryError)."""


class NoThumbnailError(Error, ValueError):
    """The file gives no thumbnail: not a kind of file the library reads, or damaged."""


class NoPreviewError(Error, IndexError):
    """The file holds no embedded preview of that index."""


class UnreadableError(Error, OSError):
    """The file cannot be read: not a regular file, or a read failed."""


_zanpictors._set_errors({
    "argument": ValueError,
    "not_found": FileNotFoundError,
    "access": PermissionError,
    "io": UnreadableError,
    "no_thumbnail": NoThumbnailError,
    "no_preview": NoPreviewError,
    "memory": MemoryError,
    "internal": Error,
})

# Keyword settings: the settings file's keys ([Main]) by their Python
# names; the file's own spelling (MPFPreviews=1) is taken too.
SETTINGS = {
    "sub_ifd_previews": "SubIFDPreviews",
    "maker_note_previews": "MakerNotePreviews",
    "avoid_enlarging_previews": "AvoidEnlargingPreviews",
    "mpf_previews": "MPFPreviews",
    "decode_threads": "DecodeThreads",
    "progressive_from_dc": "ProgressiveFromDC",
    "id3v22_pictures": "ID3v22Pictures",
    "alpha": "Alpha",
    "front_cover_first": "FrontCoverFirst",
}


def _settings(settings):
    pairs = []
    for name, value in settings.items():
        key = SETTINGS.get(name, name)
        if isinstance(value, bool):
            value = int(value)
        if not isinstance(value, int):
            raise TypeError(f"setting {name}: an integer or a bool, not {type(value).__name__}")
        pairs.append((key, str(value)))
    return pairs


def _source(source):
    """(object, is_path): a path (str, bytes path via os.PathLike) or the file's bytes."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return source, False
    if isinstance(source, (str, os.PathLike)):
        path = os.fsdecode(os.fspath(source))
        if "\0" in path:
            raise ValueError("embedded null character in path")
        return path, True
    try:
        return memoryview(source), False
    except TypeError:
        raise TypeError(f"a path or the file's bytes, not {type(source).__name__}") from None


def _box(size):
    if isinstance(size, int):
        width = height = size
    else:
        try:
            width, height = size
        except (TypeError, ValueError):
            raise TypeError("size: N or (width, height)") from None
    if not (isinstance(width, int) and isinstance(height, int)) or width <= 0 or height <= 0:
        raise ValueError(f"size: positive integers, not {size!r}")
    return width, height


def _pixels(self):
    """The RGBA pixels: a numpy array (height, width, 4) of uint8 when numpy is
    installed, else a memoryview of the same shape."""
    try:
        import numpy
    except ImportError:
        return memoryview(self)
    return numpy.asarray(self)


Thumbnail.pixels = property(_pixels)


def thumbnail(source, size=256, format="rgba", **settings):
    """The thumbnail of a file (a path, or its bytes) fitting a box of
    size (N or (width, height)) pixels.

    format "rgba" gives a Thumbnail (width, height, pixels, the buffer
    protocol); "png" gives the bytes of a PNG file. Keyword settings are
    those of the settings file's [Main] section (mpf_previews=True or
    MPFPreviews=1, ...; alpha=False lays the picture on white), with its
    defaults. Raises FileNotFoundError, PermissionError, NoThumbnailError
    (a ValueError) or another Error."""
    if format not in ("rgba", "png"):
        raise ValueError(f"format: 'rgba' or 'png', not {format!r}")
    obj, is_path = _source(source)
    width, height = _box(size)
    return _zanpictors.thumbnail(obj, is_path, width, height, format == "png", _settings(settings))


def previews(source, **settings):
    """The embedded previews of a file, as `zanpictors list` numbers them:
    a list of dicts (index, owner, kind, width, height, bytes, orientation,
    chosen)."""
    obj, is_path = _source(source)
    return _zanpictors.previews(obj, is_path, _settings(settings))


def extract(source, index, **settings):
    """The bytes of embedded preview `index` (see previews()), unchanged."""
    obj, is_path = _source(source)
    if not isinstance(index, int) or isinstance(index, bool):
        raise TypeError("index: an integer")
    if index < 0 or index > 0x7FFFFFFF:
        raise NoPreviewError(f"no preview {index}")
    return _zanpictors.extract(obj, is_path, index, _settings(settings))
