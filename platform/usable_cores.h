#ifndef SECTORMAP_PLATFORM_USABLE_CORES_H_
#define SECTORMAP_PLATFORM_USABLE_CORES_H_

// How many processors this process may keep busy at once: those its CPU
// affinity lets it run on, fewer when a control group's CPU quota allows
// less time than that.

#include <string>
#include <string_view>
#include <vector>

/// The processors the process may use now: the CPUs in its affinity mask,
/// lowered to a CPU quota of its control group (v2 cpu.max, v1
/// cpu.cfs_quota_us / cpu.cfs_period_us, the tightest along the path to the
/// root), at least 1. Read afresh on every call, so a process moved or
/// re-pinned is sized anew.
unsigned usableCores();

/// The CPUs of the process's affinity mask (sched_getaffinity), or 0 when it
/// cannot be read.
unsigned affinityCores();

/// The whole processors a quota of `quota` microseconds per `period` grants:
/// the quotient rounded up, at least 1; 0 for no limit ("max", -1, a zero or
/// unreadable figure).
unsigned quotaCores(std::string_view quota, std::string_view period);

/// The same from the one line of a cgroup v2 cpu.max ("max 100000",
/// "150000 100000"; the period may be left out, as the kernel then takes 100000).
unsigned cpuMaxCores(std::string_view cpuMax);

/// A directory that may hold a CPU quota of this process's control groups.
struct QuotaDirectory {
  std::string path;  ///< absolute
  bool v2 = false;   ///< cpu.max, else cpu.cfs_quota_us and cpu.cfs_period_us
};

/// The directories whose quotas bind a process, from the text of its
/// /proc/self/cgroup and of /proc/self/mountinfo: for each hierarchy that
/// controls the CPU (the v2 one, a v1 one with the "cpu" controller), its
/// group and every group above it up to where the hierarchy is mounted. A
/// group outside what is mounted (a container's view) is taken as the mount
/// point itself.
std::vector<QuotaDirectory> quotaDirectories(std::string_view procSelfCgroup, std::string_view mountinfo);

#endif  // SECTORMAP_PLATFORM_USABLE_CORES_H_
