#!/usr/bin/python3
"""A generic netlink client of the simulated phone that is not rfbench: pyroute2
(a common netlink library) and plain sockets. Run under `devsim run`; prints
one line per answer for the test to compare.

  genl_peer.py resolve           the family by name (pyroute2) and by id (plain)
  genl_peer.py query CMD ATTR LEN  a query command (ATTR asks for LEN bytes): status and data
  genl_peer.py acks              acknowledgements and errors, byte for byte
"""
import socket
import struct
import sys

from pyroute2.netlink import NLM_F_ACK, NLM_F_REQUEST, genlmsg
from pyroute2.netlink.exceptions import NetlinkError
from pyroute2.netlink.generic import GenericNetlinkSocket

FAMILY = "wlan_rf"
GENL_ID_CTRL = 0x10
CTRL_CMD_GETFAMILY = 3
CTRL_ATTR_FAMILY_ID = 1
CTRL_ATTR_FAMILY_NAME = 2
NLMSG_ERROR = 2
NLM_F_CAPPED = 0x100
SOL_NETLINK = 270
NETLINK_CAP_ACK = 10
NETLINK_GENERIC = 16


class RfMsg(genlmsg):
    # attributes by number, as the driver numbers them: 2 the status, 3 the
    # data, the others (the interface index, the expected lengths) 32-bit numbers
    nla_map = tuple((i, "A%d" % i, {2: "int32", 3: "hex"}.get(i, "uint32")) for i in range(55))


def resolve():
    s = GenericNetlinkSocket()
    s.bind(FAMILY, RfMsg)
    print("by name: id %d" % s.prid)
    s.close()
    reply, _ = exchange(ctrl_request(struct.pack("=HHH2x", 6, CTRL_ATTR_FAMILY_ID, 1022)))
    name_attr = attrs(reply[20:]).get(CTRL_ATTR_FAMILY_NAME, b"")
    print("by id: name %s" % name_attr.rstrip(b"\0").decode())


def query(cmd, attr, length):
    s = GenericNetlinkSocket()
    s.bind(FAMILY, RfMsg)
    msg = RfMsg()
    msg["cmd"] = cmd
    msg["version"] = 0
    msg["attrs"] = [("A1", 0xFFFFFFFF), ("A%d" % attr, length)]
    try:
        replies = s.nlm_request(msg, msg_type=s.prid, msg_flags=NLM_F_REQUEST | NLM_F_ACK)
    except NetlinkError as e:
        print("error %d" % e.code)
        return
    for r in replies:
        data = r.get_attr("A3")
        print("status %d data %s" % (r.get_attr("A2"), data.replace(":", "") if data else "-"))


def ctrl_request(attr_bytes, flags=NLM_F_REQUEST, seq=7):
    body = struct.pack("=BBH", CTRL_CMD_GETFAMILY, 1, 0) + attr_bytes
    return struct.pack("=IHHII", 16 + len(body), GENL_ID_CTRL, flags, seq, 0) + body


def attrs(data):
    out = {}
    while len(data) >= 4:
        length, kind = struct.unpack("=HH", data[:4])
        if length < 4:
            break
        out[kind & 0x3FFF] = data[4:length]
        data = data[(length + 3) & ~3:]
    return out


def exchange(request, cap_ack=False):
    """Sends one datagram to the kernel (port 0); the first answer and its sender's port."""
    s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_GENERIC)
    if cap_ack:
        s.setsockopt(SOL_NETLINK, NETLINK_CAP_ACK, 1)
    s.bind((0, 0))
    s.settimeout(5)
    s.sendto(request, (0, 0))
    data, (port, _) = s.recvfrom(65536)
    s.close()
    return data, port


def describe(answer):
    data, port = answer
    length, kind, flags, seq, _ = struct.unpack("=IHHII", data[:16])
    line = "from %d type %d flags 0x%x seq %d len %d" % (port, kind, flags, seq, length)
    if kind == NLMSG_ERROR:
        line += " error %d echoed %d" % (struct.unpack("=i", data[16:20])[0], length - 20)
    return line


def acks():
    family = 1022
    # an RF command the driver lacks: the error echoes the whole request (40 bytes)
    bad = struct.pack("=IHHII", 24, family, NLM_F_REQUEST, 1, 0) + struct.pack("=BBH", 99, 0, 0) + struct.pack("=HHI", 8, 1, 0)
    print("unknown command: " + describe(exchange(bad)))
    print("capped: " + describe(exchange(bad, cap_ack=True)))
    # no request flag, an acknowledgement asked for: acknowledged, nothing done
    print("ack only: " + describe(exchange(struct.pack("=IHHII", 20, family, NLM_F_ACK, 2, 0) + struct.pack("=BBH", 6, 0, 0))))
    print("by name, plain: " + describe(exchange(ctrl_request(struct.pack("=HH8s", 12, CTRL_ATTR_FAMILY_NAME, b"wlan_rf\0"), seq=3))))


if __name__ == "__main__":
    if sys.argv[1] == "resolve":
        resolve()
    elif sys.argv[1] == "query":
        query(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    else:
        acks()
