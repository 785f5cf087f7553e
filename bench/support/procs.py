"""A program and every process it started, as /proc tells: the tree below a process, their
CPU time, memory fields and names. Shared by the benchmarks that run the whole program."""
import os

CLOCK = os.sysconf("SC_CLK_TCK")


def descendants(pid):
    """The process and all below it (its web processes, say), from one walk of /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def cpu_seconds(pids, ended=True):
    """User and system time of the processes and (ended) of their children that ended."""
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += sum(int(x) for x in fields[11:15 if ended else 13])  # utime stime [cutime cstime]
        except (OSError, IndexError, ValueError):
            pass
    return total / CLOCK


def field_kib(pid, name, source="smaps_rollup"):
    """A "Name: N kB" field of /proc/<pid>/<source>; 0 for a process gone."""
    try:
        with open(f"/proc/{pid}/{source}") as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pids):
    return sum(field_kib(p, "Pss") for p in pids)


def names(pids):
    out = []
    for p in pids:
        try:
            with open(f"/proc/{p}/comm") as f:
                out.append(f.read().strip())
        except OSError:
            pass
    return out


def thread_cpu(pid):
    """Each thread of a process: {tid: (name, user and system seconds)}."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
            name = text[text.index("(") + 1:text.rindex(")")]
            fields = text.rsplit(")", 1)[1].split()
            out[int(tid)] = (name, sum(int(x) for x in fields[11:13]) / CLOCK)
        except (OSError, ValueError):
            pass
    return out


def thread_cpu_since(pid, before):
    """CPU seconds per thread since `before` (a thread_cpu result), by "name tid", most first;
    threads that ended meanwhile are not in it (their time stays in the process's)."""
    now = thread_cpu(pid)
    rows = []
    for tid, (name, seconds) in now.items():
        rows.append((round(seconds - before.get(tid, (name, 0))[1], 2), f"{name} {tid}"))
    rows.sort(key=lambda r: (-r[0], r[1]))
    return {label: seconds for seconds, label in rows}
