#!/bin/bash
# The inputs of zan_codec_checks, made on Linux with the codec libraries' own
# tools: two small pictures (45x31, RGBA, 8 and 16 bits, with an alpha ramp),
# coded as HEIC (8 and 10 bits), AVIF, lossy and lossless WebP, a two-frame
# animated WebP, and lossless and lossy JPEG XL; and what heif-convert, dwebp
# and djxl decode the lossy ones to (PNG).
#   codec_inputs.sh OUT_DIR
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out"
cd "$out"

python3 - <<'EOF'
import struct, zlib

def write_png(path, width, height, depth, pixel):
    rows = []
    for y in range(height):
        row = bytearray(b'\0')
        for x in range(width):
            for sample in pixel(x, y):
                row += sample.to_bytes(depth // 8, 'big')
        rows.append(bytes(row))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    header = struct.pack('>IIBBBBB', width, height, depth, 6, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(b''.join(rows)))
                + chunk(b'IEND', b''))

W, H = 45, 31
def gradient(top):
    # Colour ramps across the picture; opaque on the left, an alpha ramp
    # down the right-hand third.
    return lambda x, y: (x * top // (W - 1), y * top // (H - 1), (x + y) * top // (W + H - 2),
                         top if x < 30 else top * (y + 1) // H)
write_png('source.png', W, H, 8, gradient(255))
write_png('source16.png', W, H, 16, gradient(65535))
write_png('frame2.png', W, H, 8, lambda x, y: (255 - x * 5, 40, y * 8, 255))
EOF

heif-enc -q 90 -o photo.heic source.png >/dev/null
heif-enc -b 10 -q 90 -o deep.heic source16.png >/dev/null
heif-enc -A -q 90 -o photo.avif source.png >/dev/null
cwebp -quiet -q 80 source.png -o lossy.webp
cwebp -quiet -lossless source.png -o lossless.webp
img2webp -lossless source.png frame2.png -o anim.webp >/dev/null
cjxl source.png lossless.jxl -d 0 --quiet 2>/dev/null
cjxl source.png lossy.jxl -d 1 --quiet 2>/dev/null

for f in photo.heic deep.heic photo.avif; do heif-convert "$f" "$f.png" >/dev/null; done
dwebp -quiet lossy.webp -o lossy.webp.png
djxl lossy.jxl lossy.jxl.png --quiet 2>/dev/null
ls
