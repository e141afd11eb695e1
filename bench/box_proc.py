"""What the box benchmarks read of a running box process: its resident set, the processor time
of each of its threads by name, and its end on SIGTERM (killed after 30 s)."""
import os, signal, subprocess


def rss_kib(pid):
    """VmRSS of the process, KiB (-1 when it has none)."""
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return -1


def thread_cpu(pid):
    """User + system seconds of each thread name of the process (threads of one name summed)."""
    out = {}
    tick = os.sysconf("SC_CLK_TCK")
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            stat = open(f"/proc/{pid}/task/{tid}/stat").read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        out[name] = out.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / tick
    return out


def stop(process):
    """Ends the box as a user would (SIGTERM), killing it when it has not ended within 30 s."""
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
