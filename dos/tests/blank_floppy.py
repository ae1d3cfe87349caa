"""Writes an empty, formatted 360 KB FAT12 floppy image: a disk that fills up soon."""
import struct
import sys

SECTOR = 512
boot = bytearray(SECTOR)
boot[0:3] = b"\xEB\x3C\x90"
boot[3:11] = b"MORVANE "
# bytes/sector, sectors/cluster, reserved, FATs, root entries, sectors, media,
# sectors/FAT, sectors/track, heads
boot[11:24] = struct.pack("<HBHBHHB", SECTOR, 2, 1, 2, 112, 720, 0xFD)
boot[22:28] = struct.pack("<HHH", 2, 9, 2)
boot[38] = 0x29
boot[43:54] = b"FULL DISK  "
boot[54:62] = b"FAT12   "
boot[510:512] = b"\x55\xAA"
fat = bytearray(2 * SECTOR)
fat[0:3] = b"\xFD\xFF\xFF"
with open(sys.argv[1], "wb") as f:
    f.write(boot + fat + fat)
    f.write(bytes(720 * SECTOR - len(boot) - 2 * len(fat)))
