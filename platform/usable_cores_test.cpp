/*
 * Checks the CPU count in two ways. The quota parsers and the search for quota directories get
 * literal texts of the kernel files, so those cases don't depend on the machine's control groups.
 * The affinity part uses the real mask of this process, then narrows it in a child process and
 * compares what the child prints with a pattern.
 */
#include "platform/usable_cores.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "platform/parallel_for.h"

namespace {

TEST(UsableCores, QuotaFilesGiveWholeProcessorsRoundedUp) {
  struct Case {
    const char* quota;
    const char* period;
    unsigned cores;
  };
  // 150000 over 100000 leaves a remainder, so the quotient 1 becomes 2, and 50000 over 100000
  // becomes 1. The last figure overflows int64_t, and "12x" has text after its digits; both count
  // as unreadable and give 0.
  const Case v1[] = {
      {"-1\n", "100000\n", 0},    // no limit
      {"200000\n", "100000\n", 2}, {"150000", "100000", 2}, {"50000", "100000", 1},
      {"1", "1000000", 1},        // a sliver still runs one thread
      {"0", "100000", 0},         {"100000", "0", 0},       {"", "100000", 0},
      {"12x", "100000", 0},       {"100000", "", 0},        {"99999999999999999999", "1", 0},
  };
  for (const Case& c : v1) EXPECT_EQ(quotaCores(c.quota, c.period), c.cores) << c.quota << " / " << c.period;
  struct Line {
    const char* cpuMax;
    unsigned cores;
  };
  // A line without a space is divided by the default period of 100000, so "400000" gives 4.
  // "garbage here" is split at its space like a real pair and then fails as a number.
  const Line v2[] = {
      {"max 100000\n", 0}, {"max\n", 0},          {"200000 100000\n", 2}, {"250000 100000", 3},
      {"400000\n", 4},     {"100000 50000\n", 2}, {"", 0},                {"garbage here", 0},
  };
  for (const Line& l : v2) EXPECT_EQ(cpuMaxCores(l.cpuMax), l.cores) << l.cpuMax;
}

// A host's hybrid layout, a pure v2 one, and a container whose groups lie
// outside what it has mounted.
TEST(UsableCores, QuotaDirectoriesRunFromTheGroupUpToTheMount) {
  struct Case {
    const char* name;
    const char* cgroup;
    const char* mountinfo;
    // Order counts, as whole vectors are compared: groups in the order of the cgroup text, each
    // from its deepest directory up to the mount point.
    std::vector<std::pair<std::string, bool>> dirs;
  };
  // In the container case the mount's root /docker/abc is cut from /docker/abc/inner, which leaves
  // /inner below the mount point. The path with "/.." lies outside the mount and yields the mount
  // point alone.
  const Case cases[] = {
      {"hybrid",
       "4:memory:/x\n3:cpu,cpuacct:/user.slice/u1\n0::/user.slice/u1/session\n",
       "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
       "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
       "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
       "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/cgroup/cpu,cpuacct/user.slice/u1", false},
        {"/sys/fs/cgroup/cpu,cpuacct/user.slice", false},
        {"/sys/fs/cgroup/cpu,cpuacct", false},
        {"/sys/fs/cgroup/unified/user.slice/u1/session", true},
        {"/sys/fs/cgroup/unified/user.slice/u1", true},
        {"/sys/fs/cgroup/unified/user.slice", true},
        {"/sys/fs/cgroup/unified", true}}},
      {"v2 only, at the root", "0::/\n", "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw,nsdelegate\n",
       {{"/sys/fs/cgroup", true}}},
      {"container",
       "0::/../../outside\n5:cpuacct,cpu:/docker/abc/inner\n",
       "700 600 0:40 /docker/abc /sys/fs/cgroup/cpu ro - cgroup cgroup rw,cpuacct,cpu\n"
       "701 600 0:41 / /sys/fs/cgroup/unified ro - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/cgroup/unified", true}, {"/sys/fs/cgroup/cpu/inner", false}, {"/sys/fs/cgroup/cpu", false}}},
      {"no cpu controller mounted", "3:cpu:/a\n", "36 32 0:33 / /m rw - cgroup cgroup rw,cpuacct\n", {}},
      {"cpuset is not cpu", "3:cpuset:/a\n", "36 32 0:33 / /m rw - cgroup cgroup rw,cpuset\n", {}},
      {"unreadable", "", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, bool>> got;
    // QuotaDirectory has no equality operator, so its fields are copied into pairs that can be
    // compared.
    for (const QuotaDirectory& d : quotaDirectories(c.cgroup, c.mountinfo)) got.emplace_back(d.path, d.v2);
    EXPECT_EQ(got, c.dirs) << c.name;
  }
}

// A process pinned to some CPUs, as by taskset or a cpuset, sizes its
// passes by them: run in a child, so that this process keeps its mask.
TEST(UsableCores, FollowTheAffinityMask) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mine)) allowed.push_back(cpu);
  ASSERT_FALSE(allowed.empty());
  // The mask must match exactly, but usableCores may be lower where a CPU quota applies to the
  // test run, hence only an upper bound.
  EXPECT_EQ(affinityCores(), allowed.size());
  EXPECT_LE(usableCores(), allowed.size());
  for (size_t pinned : {size_t{1}, size_t{2}}) {
    if (pinned > allowed.size()) {
      GTEST_SKIP() << "the process may run on " << allowed.size() << " CPU only";
    }
    // Threads started after the pinning inherit the mask. Exit code 2 marks a failed pinning and
    // so fails the expectation. The pattern fixes only the affinity count; for two CPUs the other
    // figures may be 1 or 2, since a quota can lower them.
    EXPECT_EXIT(
        {
          cpu_set_t set;
          CPU_ZERO(&set);
          for (size_t i = 0; i < pinned; ++i) CPU_SET(allowed[i], &set);
          if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(2);
          // Every thread a pass starts runs at least one range of many.
          std::mutex mutex;
          std::set<std::thread::id> ran;
          parallelFor(10000, 1, defaultThreadCount(), [&](uint64_t, uint64_t) {
            // The pause comes before the lock, so the threads wait side by side. It gives later
            // threads time to take a range before the first ones have used them all up.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            std::lock_guard<std::mutex> lock(mutex);
            ran.insert(std::this_thread::get_id());
          });
          std::fprintf(stderr, "affinity %u usable %u threads %u ran on %zu\n", affinityCores(), usableCores(),
                       defaultThreadCount(), ran.size());
          _exit(0);
        },
        testing::ExitedWithCode(0),
        "affinity " + std::to_string(pinned) + " usable [1-" + std::to_string(pinned) + "] threads [1-" +
            std::to_string(pinned) + "] ran on [1-" + std::to_string(pinned) + "]\n");
  }
}

}  // namespace
