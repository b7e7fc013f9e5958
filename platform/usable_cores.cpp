#include "platform/usable_cores.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <thread>

namespace {

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The whole of `s` as a decimal integer.
bool parseInteger(std::string_view s, int64_t* value) {
  s = trimmed(s);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *value);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// Splits `s` at each `separator`; the pieces are views into `s`.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const size_t at = s.find(separator);
    pieces.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    s.remove_prefix(at + 1);
  }
}

bool listHas(std::string_view commaList, std::string_view item) {
  for (std::string_view piece : split(commaList, ','))
    if (piece == item) return true;
  return false;
}

// A small file of the kernel's (under /proc or a cgroup file system), whole;
// empty when it cannot be read. Plain calls, not the save's wrapped ones: a
// thread count is no step of a save.
std::string readSmallFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (1u << 20)) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// The group path `path` seen below a mount of the hierarchy whose root is
// `root`: the rest of the path, or "" when the group lies outside the root
// (a group namespace shows such groups as "/.." paths).
std::string_view belowRoot(std::string_view path, std::string_view root) {
  if (path.empty() || path.front() != '/' || path.find("/..") != std::string_view::npos) return {};
  if (root == "/") return path == "/" ? std::string_view() : path;
  if (path == root) return {};
  if (path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/')
    return path.substr(root.size());
  return {};
}

}  // namespace

unsigned quotaCores(std::string_view quota, std::string_view period) {
  int64_t q = 0, p = 0;
  if (!parseInteger(quota, &q) || !parseInteger(period, &p) || q <= 0 || p <= 0) return 0;
  const int64_t cores = q / p + (q % p != 0 ? 1 : 0);
  return static_cast<unsigned>(std::clamp<int64_t>(cores, 1, UINT_MAX));
}

unsigned cpuMaxCores(std::string_view cpuMax) {
  std::string_view line = trimmed(cpuMax);
  line = line.substr(0, line.find('\n'));
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return quotaCores(line, "100000");
  return quotaCores(line.substr(0, space), line.substr(space + 1));
}

std::vector<QuotaDirectory> quotaDirectories(std::string_view procSelfCgroup, std::string_view mountinfo) {
  struct Mount {
    std::string_view root, point;
    bool v2;
  };
  std::vector<Mount> mounts;
  for (std::string_view line : split(mountinfo, '\n')) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::vector<std::string_view> head = split(line.substr(0, dash), ' ');
    const std::vector<std::string_view> tail = split(line.substr(dash + 3), ' ');
    if (head.size() < 5 || tail.size() < 3) continue;
    if (tail[0] == "cgroup2") mounts.push_back({head[3], head[4], true});
    if (tail[0] == "cgroup" && listHas(tail[2], "cpu")) mounts.push_back({head[3], head[4], false});
  }
  std::vector<QuotaDirectory> dirs;
  for (std::string_view line : split(procSelfCgroup, '\n')) {
    // hierarchy-id:controllers:path; the path may hold colons.
    const size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    const bool v2 = id == "0" && controllers.empty();
    if (!v2 && !listHas(controllers, "cpu")) continue;
    for (const Mount& mount : mounts) {
      if (mount.v2 != v2) continue;
      const std::string point(mount.point);
      std::string dir = point + std::string(belowRoot(path, mount.root));
      for (;;) {
        dirs.push_back({dir, v2});
        if (dir.size() <= point.size()) break;
        dir = parentOf(dir);
      }
    }
  }
  return dirs;
}

unsigned affinityCores() {
  // A mask for more CPUs than the default set holds is asked for with a
  // larger one.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    const int rc = sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return static_cast<unsigned>(count);
    if (errno != EINVAL) return 0;
  }
  return 0;
}

unsigned usableCores() {
  unsigned cores = affinityCores();
  if (cores == 0) cores = std::thread::hardware_concurrency();  // 0 when unknown too
  for (const QuotaDirectory& dir :
       quotaDirectories(readSmallFile("/proc/self/cgroup"), readSmallFile("/proc/self/mountinfo"))) {
    const unsigned quota = dir.v2 ? cpuMaxCores(readSmallFile(dir.path + "/cpu.max"))
                                  : quotaCores(readSmallFile(dir.path + "/cpu.cfs_quota_us"),
                                               readSmallFile(dir.path + "/cpu.cfs_period_us"));
    if (quota != 0 && (cores == 0 || quota < cores)) cores = quota;
  }
  return std::max(cores, 1u);
}
