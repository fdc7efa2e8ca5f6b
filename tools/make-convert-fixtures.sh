#!/bin/sh
# Makes the archives the conversion tests unpack (tests/fixtures/convert/), with the real DOS-era
# archivers' Linux ports: arj, Debian's arc, jlha (Java). The results are committed; run this only
# to make them again. Needs: arj arc jlha-utils lhasa nomarch python3.
set -eu

out=$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"

# The members: a text that compresses well and a short binary with every byte value.
python3 - <<'PY'
lines = "".join("Line %03d of the read-me, with enough words to be worth packing.\r\n" % i
                for i in range(120))
open("README.TXT", "w", newline="").write(lines)
open("DATA.BIN", "wb").write(bytes(range(256)) * 3 + b"end")
PY

# ARJ, methods 1 (most compression) and 4 (fastest).
for m in 1 4; do
  rm -f "M$m.ARJ"
  arj a -y -i "-m$m" "M$m.ARJ" README.TXT DATA.BIN >/dev/null
  cp "M$m.ARJ" "$out/METHOD$m.ARJ"
done

# A damaged ARJ: the method 1 archive cut off inside the second member's data.
size=$(wc -c <M1.ARJ)
head -c $((size * 2 / 3)) M1.ARJ >"$out/DAMAGED.ARJ"

# ARC: Debian's arc asks questions on a terminal; with stdin closed and a timeout it cannot hang.
rm -f T.ARC
timeout 20 arc a T.ARC README.TXT DATA.BIN </dev/null >/dev/null
cp T.ARC "$out/PACKED.ARC"

# LZH with -lh5-, -lh6- and -lh7- from jlha.
for m in 5 6 7; do
  rm -f "T$m.LZH"
  timeout 120 jlha "ao$m" "T$m.LZH" README.TXT DATA.BIN </dev/null >/dev/null
  cp "T$m.LZH" "$out/LH$m.LZH"
done

# An LZH with no members: just the end-of-archive byte.
printf '\000' >"$out/EMPTY.LZH"

# A stored (-lh0-) level 0 archive whose one member is named ../ESCAPE.TXT, made by hand: no
# archiver writes such a name.
python3 - "$out/ESCAPE.LZH" <<'PY'
import struct, sys
data = b"this must not leave the scratch folder\r\n"
name = b"../ESCAPE.TXT"

def crc16(b):
    crc = 0
    for byte in b:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc

# After the size and checksum bytes: method, packed and original size, DOS time and date,
# attribute, level, name length, name, CRC-16 of the data.
body = (b"-lh0-" + struct.pack("<IIHHBB", len(data), len(data), 0x6000, 0x5A21, 0x20, 0)
        + bytes([len(name)]) + name + struct.pack("<H", crc16(data)))
header = bytes([len(body), sum(body) & 0xFF]) + body
open(sys.argv[1], "wb").write(header + data + b"\0")
PY

# Each good archive must list with the unpacker the tools use.
for f in METHOD1.ARJ METHOD4.ARJ; do arj t -y "$out/$f" >/dev/null; done
nomarch -t "$out/PACKED.ARC" >/dev/null
for m in 5 6 7; do lhasa t "$out/LH$m.LZH" >/dev/null; done
# The member data the tests compare against.
cp README.TXT DATA.BIN "$out/"
ls -l "$out"
