#!/bin/sh
# Makes the archives the conversion tests unpack (tests/fixtures/convert/), with the real DOS-era
# archivers' Linux ports: arj, Debian's arc, jlha (Java); and, for the headers that no archiver
# writes (hostile names, other systems, a level 3 LZH header), a small forge in python. The
# results are committed; run this only to make them again. Needs: arj arc jlha-utils lhasa
# nomarch python3.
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

# ARJ, every method: 0 (stored), 1 (most compression) to 4 (fastest).
for m in 0 1 2 3 4; do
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

# Folders, as a DOS program ships them: two files of one name in two folders (the 60,000 bytes
# of EXE/TEST.EXE must not be lost to JPG/TEST.EXE), and an empty folder.
mkdir -p tree/EXE tree/JPG tree/EMPTY
head -c 60000 /dev/urandom >tree/EXE/TEST.EXE && cp tree/EXE/TEST.EXE "$out/TEST.EXE"
cp README.TXT tree/JPG/TEST.EXE
cp DATA.BIN tree/DATA.BIN
(cd tree && rm -f ../F.ARJ && arj a -y -i -r -a1 ../F.ARJ '*' >/dev/null)
cp F.ARJ "$out/FOLDERS.ARJ"
# jlha, header levels 0, 1 and 2; the folders are -lhd- entries.
for level in 0 1 2; do
  rm -f "F$level.LZH"
  (cd tree && timeout 120 jlha "a$level" "../F$level.LZH" DATA.BIN EXE JPG EMPTY </dev/null >/dev/null)
  cp "F$level.LZH" "$out/FOLDERS$level.LZH"
done
# A cut LZH: the level 2 archive ends inside its second file's data.
head -c 30000 F2.LZH >"$out/TRUNCATED.LZH"

# A volume set: arj a -v20k cuts the 60,000 bytes into FOLDVOL.ARJ, .A01, .A02 ...
(cd tree && rm -f ../VOL.* && arj a -y -i -v20k ../VOL.ARJ EXE/TEST.EXE >/dev/null)
for part in VOL.*; do cp "$part" "$out/VOLUME.${part#VOL.}"; done

# Encrypted: garbled with a password.
rm -f G.ARJ && arj a -y -i -gsecret G.ARJ README.TXT >/dev/null && cp G.ARJ "$out/GARBLED.ARJ"

# Unix special files with -a1: a link out of the archive's folder and a FIFO.
mkdir -p linkfifo/D && cp README.TXT linkfifo/D/ && ln -s ../../outside linkfifo/D/LINK && mkfifo linkfifo/D/FIFO
(cd linkfifo && rm -f ../S.ARJ && arj a -y -i -r -a1 ../S.ARJ '*' >/dev/null)
cp S.ARJ "$out/LINKFIFO.ARJ"

# The forge: LZH headers of every level and system, ARJ and ARC headers with names no archiver
# writes. Members are stored (-lh0-, ARJ method 0), so no compressor is needed.
python3 - "$out" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
text = b"this must not leave the scratch folder\r\n"

def crc16(b):
    crc = 0
    for byte in b:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc

def chain(exts, width):
    # Extended headers, each with the size of the next behind it.
    size = (lambda n: struct.pack("<H", n)) if width == 2 else (lambda n: struct.pack("<I", n))
    body = b""
    for i, e in enumerate(exts):
        body += e + size(len(exts[i + 1]) + width if i + 1 < len(exts) else 0)
    return size(len(exts[0]) + width) if exts else size(0), body

def lzh(name, data, level, method=b"-lh0-", system=b"M", folder=None, mode=None):
    crc = crc16(data) if method != b"-lhd-" else 0
    if level == 0:
        body = (method + struct.pack("<IIHHBB", len(data), len(data), 0x6000, 0x5A21, 0x20, 0)
                + bytes([len(name)]) + name + struct.pack("<H", crc))
        if mode is not None:
            body += b"U\0" + struct.pack("<IHHH", 0, mode, 0, 0)
        return bytes([len(body), sum(body) & 0xFF]) + body + data
    exts = []
    if level >= 2:
        exts.append(b"\x01" + name)
    if folder is not None:
        exts.append(b"\x02" + folder)
    if mode is not None:
        exts.append(b"\x50" + struct.pack("<H", mode))
    if level == 1:
        first, body = chain(exts, 2)
        fixed = (method + struct.pack("<IIHHBB", len(data) + len(body), len(data), 0x6000, 0x5A21, 0x20, 1)
                 + bytes([len(name)]) + name + struct.pack("<H", crc) + system + first)
        return bytes([len(fixed), sum(fixed) & 0xFF]) + fixed + body + data
    width = 2 if level == 2 else 4
    first, body = chain(exts, width)
    fixed = method + struct.pack("<IIIBBH", len(data), len(data), 0x5f000000, 0x20, level, crc) + system
    if level == 2:
        return struct.pack("<H", 2 + len(fixed) + len(first) + len(body)) + fixed + first + body + data
    return struct.pack("<H", 4) + fixed + struct.pack("<I", 2 + len(fixed) + 4 + len(first) + len(body)) + first + body + data

def write(name, members, end=b"\0"):
    open(out + "/" + name, "wb").write(b"".join(members) + end)

readme = open("README.TXT", "rb").read()
data = open("DATA.BIN", "rb").read()
# Level 3, and the systems whose archivers write levels 1 and 2: Amiga names keep their case,
# OS/2 and DOS names in capitals are the ones lhasa writes in lower case, Unix gives a mode.
write("LEVEL3.LZH", [lzh(b"README.TXT", readme, 3, folder=b"DOCS\xff"), lzh(b"DATA.BIN", data, 3)])
write("SYSTEMS.LZH", [lzh(b"ReadMe.txt", readme, 2, system=b"A", folder=b"Docs\xff"),
                      lzh(b"OS2.TXT", readme, 1, system=b"2", folder=b"OS2\xff"),
                      lzh(b"unix.bin", data, 1, system=b"U", folder=b"bin\xff", mode=0o100644),
                      lzh(b"DOS\\DEEP\\DATA.BIN", data, 0)], end=b"")
# A folder coded as an empty stored file ("DATA\"), ahead of the files in it.
write("DIRFILE.LZH", [lzh(b"DATA\\", b"", 0), lzh(b"DATA\\README.TXT", readme, 0), lzh(b"DATA.BIN", data, 0)])
# Names out of the folder, for lhasa's path-keeping mode.
write("ABSOLUTE.LZH", [lzh(b"ABSOLUTE.TXT", text, 2, folder=b"\xfftmp\xff")])
write("DRIVE.LZH", [lzh(b"C:\\DRIVE.TXT", text, 0)])
write("MIDDOTS.LZH", [lzh(b"SUB\\..\\..\\MIDDOTS.TXT", text, 0)])
write("BACKSL.LZH", [lzh(b"..\\BACKSL.TXT", text, 2)])
write("LINK.LZH", [lzh(b"link|..", b"", 2, method=b"-lhd-", system=b"U", mode=0o120777),
                   lzh(b"ESCAPE.TXT", text, 2, system=b"U", folder=b"link\xff")])
# Folder names that begin with a separator, as some Windows archivers and one on a handheld write
# them: relative names below the archive's root to every unpacker.
write("LEADSEP.LZH", [lzh(b"hello.txt", text, 2, system=b"W", folder=b"\xffsubdir\xffsubdir2\xff"),
                      lzh(b"notes.txt", text, 2, system=b"W", folder=b"\xffMounted Volume\xffdocs\xff")])
# Japanese names (CP932): a 0x5c that is the second byte of a character, in a level 2 file name
# (HYOU.TXT in kanji) below a folder (SOFUTO), and in a level 1 folder header (NOU).
write("SJIS.LZH", [lzh(b"\x95\x5c.TXT", readme, 2, folder=b"\x83\x5c\x83\x74\x83\x67\xff"),
                   lzh(b"DATA.BIN", data, 1, folder=b"\x94\x5c\xff")])
# A 0x5c behind a whole double-byte character (0x83 0x83) is a separator of its own.
write("SJISBAD.LZH", [lzh(b"\x83\x83\x5c.TXT", text, 2)])

def arjheader(basic):
    return b"\x60\xea" + struct.pack("<H", len(basic)) + basic + struct.pack("<I", zlib.crc32(basic))

def arj(name, data, flags=0x10):
    fixed = struct.pack("<BBBBBBBB", 30, 11, 1, 0, flags, 0, 0, 0) + struct.pack(
        "<IIIIHHBB", 0x5a216000, len(data), len(data), zlib.crc32(data), 0, 0x20, 0, 0)
    return arjheader(fixed + name + b"\0\0") + b"\0\0" + data

def arjfile(name, members):
    main = struct.pack("<BBBBBBBB", 34, 11, 1, 0, 0x10, 0, 2, 0) + struct.pack("<IIIIHHBB", 0x5a210000, 0x5a210000, 0, 0, 0, 0, 0, 0) + b"\0" * 4
    open(out + "/" + name, "wb").write(arjheader(main + name.encode() + b"\0\0") + b"\0\0" + b"".join(members) + b"\x60\xea\0\0")

# Names out of the folder for arj x: Debian's arj stops a leading "../" but follows one further
# in, and a "..\" name it takes for a file of that name (or loops on it).
arjfile("ESCAPE.ARJ", [arj(b"SUB/../../ESCAPE.TXT", text)])
arjfile("ABSOLUTE.ARJ", [arj(b"/tmp/ABSOLUTE.TXT", text)])
arjfile("DRIVE.ARJ", [arj(b"C:DRIVE.TXT", text, flags=0)])
arjfile("BACKSL.ARJ", [arj(b"..\\..\\BACKSL.TXT", text, flags=0)])

# ARC has no folders; a name with a separator is no archiver's.
def arc(name, data):
    return b"\x1a\x02" + name.ljust(13, b"\0") + struct.pack("<IHHHI", len(data), 0x5A21, 0x6000, crc16(data), len(data)) + data
open(out + "/ESCAPE.ARC", "wb").write(arc(b"../ESCAPE.TXT", text) + b"\x1a\0")
PY

# Each good archive must list with the unpacker the tools use.
for m in 0 1 2 3 4; do arj t -y "$out/METHOD$m.ARJ" >/dev/null; done
arj t -y "$out/FOLDERS.ARJ" >/dev/null
nomarch -t "$out/PACKED.ARC" >/dev/null
for f in LH5 LH6 LH7 FOLDERS0 FOLDERS1 FOLDERS2 LEVEL3 SYSTEMS LEADSEP SJIS; do lhasa t "$out/$f.LZH" >/dev/null; done
# The member data the tests compare against.
cp README.TXT DATA.BIN "$out/"
ls -l "$out"
