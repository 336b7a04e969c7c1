#!/usr/bin/env python3
"""Samples the memory of a test host's text readers (the quelvora-extract processes it started)
until it is stopped (SIGTERM) or the host ends, then prints one line:

    workers N one_peak_mib X sum_peaks_mib Y peak_together_mib Z peak_pss_mib P

N the readers seen, X the highest VmHWM of one of them, Y the sum of their VmHWMs (a bound on
what they held together), Z the highest sum of their VmRSS in one sample and P the highest sum
of their proportional set sizes (Pss: shared library pages counted once over their sharers).

usage: worker_rss.py HOST_PID [INTERVAL_S]   (default every 0.05 s)
"""

import os
import signal
import sys
import time

COMM = "quelvora-extrac"  # the kernel keeps 15 bytes of a program's name


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def kib(value):
    return int(value.split()[0]) if value else 0


def pss(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return kib(line.split(":", 1)[1].strip())
    return 0


def readers(host):
    """The host's readers now: {pid: (VmHWM, VmRSS, Pss)} in KiB."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/comm") as f:
                if f.read().strip() != COMM:
                    continue
            s = status(name)
        except OSError:  # ended between the listing and the read
            continue
        if s.get("PPid") != str(host):
            continue
        try:
            found[int(name)] = (kib(s.get("VmHWM")), kib(s.get("VmRSS")), pss(name))
        except OSError:
            continue
    return found


def main():
    host = int(sys.argv[1])
    interval = float(sys.argv[2]) if len(sys.argv) > 2 else 0.05
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    hwm, together, shared = {}, 0, 0
    while not stop and os.path.exists(f"/proc/{host}"):
        now = readers(host)
        for pid, (peak, _, _) in now.items():
            hwm[pid] = max(hwm.get(pid, 0), peak)
        together = max(together, sum(v[1] for v in now.values()))
        shared = max(shared, sum(v[2] for v in now.values()))
        time.sleep(interval)
    for pid, (peak, _, _) in readers(host).items():  # a last look: VmHWM only grows
        hwm[pid] = max(hwm.get(pid, 0), peak)
    one = max(hwm.values(), default=0)
    print(f"workers {len(hwm)} one_peak_mib {one / 1024:.1f} "
          f"sum_peaks_mib {sum(hwm.values()) / 1024:.1f} peak_together_mib {together / 1024:.1f} "
          f"peak_pss_mib {shared / 1024:.1f}")


if __name__ == "__main__":
    main()
