"""Loopback ports for tests that let a port go and bind it again.

A server that a test starts on a port it picked, or stops and starts on the
same port, binds it after the check. The ports come from below the kernel's
ephemeral range (/proc/sys/net/ipv4/ip_local_port_range), or above it when
too little lies below, so that no outgoing connection of any program on the
machine can take one meanwhile; each is checked free by binding it on
127.0.0.1. Standard library only.
"""
import random
import socket

LOWEST = 10000  # above most fixed services' ports
ENOUGH = 1000


def ephemeral_port_range():
    """The ports the kernel hands out for connections and binds to port 0."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first, last = (int(v) for v in f.read().split()[:2])
        if 0 < first <= last <= 65535:
            return first, last
    except (OSError, ValueError):
        pass
    return 32768, 60999


def loopback_port_free(port):
    """Whether the port can be bound on 127.0.0.1 now (without SO_REUSEADDR)."""
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def free_port_pair():
    """A port whose successor is free as well, both outside the ephemeral range."""
    ephemeral_first, ephemeral_last = ephemeral_port_range()
    first, last = LOWEST, ephemeral_first - 2
    if last < first + ENOUGH:
        if ephemeral_last + 1 + ENOUGH <= 65534:
            first, last = ephemeral_last + 1, 65533
        else:
            first = 1024
    rng = random.SystemRandom()
    for _ in range(200):
        if last < first:
            break
        port = rng.randint(first, last)
        if loopback_port_free(port) and loopback_port_free(port + 1):
            return port
    raise RuntimeError("no free pair of loopback ports outside the ephemeral range")
