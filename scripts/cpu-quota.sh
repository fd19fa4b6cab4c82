#!/usr/bin/env bash
# cpu-quota.sh FACTOR COMMAND [ARGS...]
#
# Runs COMMAND, and everything it starts, as if the machine were FACTOR times slower: a control
# group made for the run gets 1/FACTOR of the CPU time of all cores, and is removed after it.
# Clocks, timers and sleeps keep their real pace, so a verdict that depends on how fast the
# machine computes shows up here the same every time, which busy loops beside a run do not do.
#
# Needs a writable cgroup file system: cgroup v2 with the cpu controller, or the cgroup v1 cpu
# controller (root, usually). Exits with COMMAND's status, or 125 when no group could be made (it
# then says why and runs nothing).
set -u
if [[ $# -lt 2 ]]; then
  echo "usage: cpu-quota.sh FACTOR COMMAND [ARGS...]" >&2
  exit 125
fi
factor=$1
shift
period=100000
quota=$(awk -v c="$(nproc)" -v f="$factor" -v p="$period" \
  'BEGIN { if (f !~ /^[0-9]+(\.[0-9]+)?$/ || f + 0 < 1) exit 1; printf "%d", c * p / f }') || {
  echo "cpu-quota.sh: the slow-down must be a number of at least 1 (2, 1.5), not '$factor'" >&2
  exit 125
}

make_group() {  # prints the group's folder, or nothing
  local name=morvane-slow-$$ v2=/sys/fs/cgroup v1=/sys/fs/cgroup/cpu
  if [[ -w $v2/cgroup.subtree_control ]] && grep -qw cpu "$v2/cgroup.controllers" 2>/dev/null; then
    echo +cpu >"$v2/cgroup.subtree_control" 2>/dev/null
    mkdir "$v2/$name" 2>/dev/null && echo "$quota $period" >"$v2/$name/cpu.max" 2>/dev/null \
      && { echo "$v2/$name"; return; }
    rmdir "$v2/$name" 2>/dev/null
  fi
  if [[ -d $v1 && -w $v1 ]]; then
    mkdir "$v1/$name" 2>/dev/null && echo "$period" >"$v1/$name/cpu.cfs_period_us" \
      && echo "$quota" >"$v1/$name/cpu.cfs_quota_us" && { echo "$v1/$name"; return; }
    rmdir "$v1/$name" 2>/dev/null
  fi
}
group=$(make_group)
if [[ -z $group ]]; then
  echo "cpu-quota.sh: no control group with a CPU quota can be made here (it needs a writable" \
    "cgroup v2 cpu controller or cgroup v1 cpu folder, usually as root); nothing was run" >&2
  exit 125
fi

remove_group() {  # whatever is left goes back to the parent group first
  local parent=${group%/*} pid
  if [[ -f $group/cgroup.procs ]]; then
    while read -r pid; do echo "$pid" >"$parent/cgroup.procs" 2>/dev/null; done <"$group/cgroup.procs"
  fi
  rmdir "$group" 2>/dev/null || true
}
trap remove_group EXIT
trap '[[ -n ${child:-} ]] && kill -TERM "$child" 2>/dev/null; exit 143' TERM
trap '[[ -n ${child:-} ]] && kill -INT "$child" 2>/dev/null; exit 130' INT
echo "=== ${factor}x slower: $(nproc) cores get $quota µs of CPU every $period µs ($group)" >&2
# The child joins the group before it becomes COMMAND, so all it starts is in the group too. In the
# background, so that a TERM or INT reaches this script and is passed on; standard input is kept.
bash -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' cpu-quota "$group" "$@" 0<&0 &
child=$!
wait "$child"
