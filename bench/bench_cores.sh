# Sourced by the shell benchmarks: BENCH_CORES, the two cores that both sides of a comparison run on (taskset -c),
# so that ours and the reference get the same share of a shared machine. ORV_BENCH_CORES chooses them ("4,5");
# otherwise the two of this process's allowed cores that were idlest over one second, never a fixed pair that
# other work may be using.
bench_cores() {
  if [ -n "${ORV_BENCH_CORES:-}" ]; then
    echo "$ORV_BENCH_CORES"
    return
  fi
  python3 - <<'EOF'
import os, time

def idle():
    ticks = {}
    with open("/proc/stat") as f:
        for line in f:
            name, *values = line.split()
            if name.startswith("cpu") and name != "cpu":
                v = list(map(int, values))
                ticks[int(name[3:])] = (v[3] + v[4], sum(v))  # idle + iowait, all
    return ticks

allowed = sorted(os.sched_getaffinity(0))
before = idle()
time.sleep(1)
after = idle()
def share(c):
    i0, t0 = before.get(c, (0, 0))
    i1, t1 = after.get(c, (0, 0))
    return (i1 - i0) / (t1 - t0) if t1 > t0 else 0
best = sorted(allowed, key=lambda c: -share(c))[:2]
print(",".join(str(c) for c in sorted(best)))
EOF
}
BENCH_CORES="$(bench_cores)"
