"""What the box benchmarks read of a running box process: its resident set, the processor time
of each of its threads by name, and its end on SIGTERM (killed after 30 s); and what they share
of their measuring: the monotonic clock, av_probe's lines and the one-line figures."""
import os, re, signal, statistics, subprocess, time


def mono():
    """CLOCK_MONOTONIC seconds: av_probe's and avplay's clock."""
    return time.clock_gettime(time.CLOCK_MONOTONIC)


def stats(values, unit="ms"):
    """Median, worst and best of the values in one line."""
    if not values:
        return "no result"
    v = sorted(values)
    return f"median {statistics.median(v):.0f} {unit}, worst {v[-1]:.0f} {unit}, best {v[0]:.0f} {unit} ({len(v)} runs)"


def read_probe(pr, out=None):
    """Ends av_probe `pr` and reads what it wrote to its file (`out`, else `pr.out`): its
    (time, RRGGBB) colour lines and (time, bytes) sound-file growth lines."""
    pr.send_signal(signal.SIGTERM)
    pr.wait()
    colours, growth = [], []
    for line in open(out or pr.out).read().splitlines():
        f = line.split()
        if f and f[0] == "colour":
            colours.append((float(f[1]), int(f[2], 16)))
        elif f and f[0] == "audio":
            growth.append((float(f[1]), int(f[2])))
    return colours, growth


def rss_kib(pid):
    """VmRSS of the process, KiB (-1 when it has none)."""
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return -1


def rss_by_mapping(pid):
    """Resident KiB of the process by what is mapped: each file by its base name, "[heap]",
    "[stack]", and "anonymous" for the rest (the C runtime's other arenas, large blocks,
    thread stacks)."""
    out = {}
    name = None
    for line in open(f"/proc/{pid}/smaps"):
        f = line.split()
        if f and not f[0].endswith(":"):
            path = f[5] if len(f) > 5 else ""
            name = os.path.basename(path) if path.startswith("/") else (path or "anonymous")
        elif f and f[0] == "Rss:":
            out[name] = out.get(name, 0) + int(f[1])
    return out


def grown(before, after, most=8):
    """The mappings whose resident KiB changed most from `before` to `after` (rss_by_mapping),
    in one line."""
    change = sorted(((after.get(k, 0) - before.get(k, 0), k) for k in set(before) | set(after)),
                    key=lambda x: -abs(x[0]))
    return ", ".join(f"{k} {d:+d}" for d, k in change[:most] if d)


def sdk_heap(debug_log):
    """The SDK heap's live bytes from the box's last "MEM ... usedSize:" line in its debug log
    (written with debug-mem-time and debug-libsdk-level 7), -1 when there is none yet."""
    try:
        text = open(debug_log, errors="replace").read()
    except OSError:
        return -1
    used = re.findall(r"MEM MaxsystemSize:\d+ systemSize:\d+ usedSize:(\d+)", text)
    return int(used[-1]) if used else -1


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
