#!/usr/bin/python3
"""Driver requests that no packaged tool makes, made as any program makes them
(open and ioctl on the node). Run under `devsim run`; prints one line.

  node_requests.py pan FB YOFFSET          FBIOPAN_DISPLAY to the row
  node_requests.py blank FB LEVEL          FBIOBLANK
  node_requests.py mtslots EVENT CODE N    EVIOCGMTSLOTS: the code's value in N slots
"""
import errno
import fcntl
import os
import struct
import sys

FBIOGET_VSCREENINFO = 0x4600
FBIOPAN_DISPLAY = 0x4606
FBIOBLANK = 0x4611
VAR_SIZE = 160  # struct fb_var_screeninfo
YOFFSET_AT = 20


def ioc_read(nr, size):
    return (2 << 30) | (size << 16) | (ord("E") << 8) | nr


def outcome(call):
    try:
        call()
        return "ok"
    except OSError as e:
        return errno.errorcode[e.errno]


def main():
    what, node = sys.argv[1], sys.argv[2]
    fd = os.open(node, os.O_RDWR)
    if what == "pan":
        var = bytearray(fcntl.ioctl(fd, FBIOGET_VSCREENINFO, bytes(VAR_SIZE)))
        struct.pack_into("=I", var, YOFFSET_AT, int(sys.argv[3]))
        print("pan " + outcome(lambda: fcntl.ioctl(fd, FBIOPAN_DISPLAY, bytes(var))))
    elif what == "blank":
        print("blank " + outcome(lambda: fcntl.ioctl(fd, FBIOBLANK, int(sys.argv[3]))))
    else:
        code, slots = int(sys.argv[3]), int(sys.argv[4])
        buf = bytearray(struct.pack("=I", code) + bytes(4 * slots))
        result = outcome(lambda: fcntl.ioctl(fd, ioc_read(0x0A, len(buf)), buf, True))
        values = struct.unpack_from("=%di" % slots, buf, 4)
        print("mtslots %s %s" % (result, " ".join(str(v) for v in values)))


if __name__ == "__main__":
    main()
