#!/usr/bin/env python3
# morvane-image on a full-buffer capture: CPU time, wall time and peak memory of info,
# tap and wav (4800 and 44100 Hz), side by side for each program named. Figures only.
# usage: bench/morvane_image_io.py MORVANE_IMAGE [OTHER_MORVANE_IMAGE...]
#
# The capture is 6,480,000 waves (the capture program's whole buffer) of the fixtures'
# files laid out in fast format, as the capture program writes them: a 1 wave is the
# image bits 1,0, a 0 wave 1,0,0, most significant bit first.
import glob, os, resource, subprocess, sys, tempfile, time

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "oric-tap")
WAVES = 6480000
RUNS = 7


def frame(b):
    parity = 1 if bin(b).count("1") % 2 == 0 else 0
    return [0] + [(b >> i) & 1 for i in range(8)] + [parity, 1, 1, 1]


def tap_files(data):
    at = 0
    while at < len(data):
        while at < len(data) and data[at] == 0x16:
            at += 1
        at += 1
        header = data[at:at + 9]
        at += 9
        end_of_name = data.index(0, at)
        name = data[at:end_of_name]
        at = end_of_name + 1
        length = max(0, (header[4] << 8 | header[5]) - (header[6] << 8 | header[7]) + 1)
        yield header, name, data[at:at + length]
        at += length


def full_capture(path):
    waves = [1] * 200
    while len(waves) < WAVES:
        for tap in sorted(glob.glob(FIXTURES + "/*.tap")):
            for header, name, data in tap_files(open(tap, "rb").read()):
                for b in [0x16] * 16 + [0x24] + list(header) + list(name) + [0]:
                    waves += frame(b)
                waves += [1] * 100
                for b in data:
                    waves += frame(b)
                waves += [1] * 50
    bits = []
    for w in waves[:WAVES]:
        bits += [1, 0] if w else [1, 0, 0]
    bits += [1] * (-len(bits) % 8)
    image = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
    open(path, "wb").write(image)
    return len(image)


def measure(program, image, scratch):
    for args in (["info", image], ["tap", image, scratch + "/o.tap"], ["wav", image, scratch + "/o.wav"],
                 ["wav", image, scratch + "/o44.wav", "--rate", "44100"]):
        cpu = wall = None
        rss = 0
        for _ in range(RUNS):
            r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
            t0 = time.perf_counter()
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", scratch + "/rss", program] + args,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            t = time.perf_counter() - t0
            r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
            c = r1.ru_utime - r0.ru_utime + r1.ru_stime - r0.ru_stime
            cpu = c if cpu is None else min(cpu, c)
            wall = t if wall is None else min(wall, t)
            rss = max(rss, int(open(scratch + "/rss").read().split()[-1]))
            for f in ("o.tap", "o.wav", "o44.wav"):
                if os.path.exists(scratch + "/" + f):
                    os.remove(scratch + "/" + f)
        shown = " ".join(a.replace(scratch + "/", "").replace(image, "IMAGE") for a in args)
        print("  %-36s %7.1f ms CPU %7.1f ms wall %6d KB peak" % (shown, cpu * 1000, wall * 1000, rss))


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: bench/morvane_image_io.py MORVANE_IMAGE [OTHER_MORVANE_IMAGE...]")
    with tempfile.TemporaryDirectory() as scratch:
        image = scratch + "/full.img"
        size = full_capture(image)
        print("morvane-image on a full-buffer capture (%d waves, %d bytes), best of %d runs" % (WAVES, size, RUNS))
        for program in sys.argv[1:]:
            print(program)
            measure(os.path.abspath(program), image, scratch)


main()
