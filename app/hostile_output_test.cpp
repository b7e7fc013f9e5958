// What another user put where an export writes. The tool runs as a victim
// (a user, and root) through setpriv beside links, FIFOs and devices that
// an attacker of a shared group put in a sticky or a group-writable
// directory: every single-file output refuses them in one line each, in
// bounded time, and no byte on disk changes; what the victim itself named
// is written as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_files.h"
#include "testing/test_maps.h"
#include "testing/tool_run.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kAttacker = 60001;
constexpr uid_t kVictim = 60002;
constexpr gid_t kShared = 60000;  // the attacker's group, which owns the group-writable directory
constexpr gid_t kVictimGroup = 60002;

// Every switch that writes one file, with the arguments after its path.
struct Output {
  const char* name;
  const char* extension;
  const char* after;
};
const Output kOutputs[] = {
    {"/el", ".bmp", nullptr},  {"/ew", ".bmp", "-1"},      {"/el16", ".png", nullptr}, {"/el16", ".pgm", nullptr},
    {"/el16", ".r16", nullptr}, {"/elw", ".tif", nullptr}, {"/elw", ".exr", nullptr},  {"/elw", ".pfm", nullptr},
    {"/elw", ".r32", nullptr},  {"/info", ".json", nullptr}, {"/preview", ".png", nullptr},
};

// Each output's target in `dir`: out0.bmp, out1.bmp, ...
std::string targetOf(const std::string& dir, size_t i) {
  return dir + "/out" + std::to_string(i) + kOutputs[i].extension;
}

// The arguments of every output at its target in `dir`, and the text each
// one's messages start with.
std::vector<std::string> everyOutput(const std::string& dir, std::vector<std::string>* whats) {
  std::vector<std::string> args;
  for (size_t i = 0; i < std::size(kOutputs); ++i) {
    std::string what = std::string(kOutputs[i].name) + " " + targetOf(dir, i);
    args.push_back(kOutputs[i].name);
    args.push_back(targetOf(dir, i));
    if (kOutputs[i].after != nullptr) {
      args.push_back(kOutputs[i].after);
      what += std::string(" ") + kOutputs[i].after;
    }
    if (whats != nullptr) whats->push_back(what);
  }
  return args;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Everything under `root` as it stands: each name's type, owner, mode and
// content (or a link's target), links not followed, FIFOs not opened.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    if (entry.path().filename() == "stderr.txt") continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    if (S_ISREG(st.st_mode)) {
      const std::vector<uint8_t> bytes = readBytes(path);
      what += " " + std::string(bytes.begin(), bytes.end());
    } else if (S_ISLNK(st.st_mode)) {
      what += " -> " + fs::read_symlink(path).string();
    }
    all[path] = what;
  }
  return all;
}

// A directory tree for one victim: the map, readable by all; the victim's
// private directory with a file and a FIFO of its own; a sticky directory
// anyone can write; a directory of the victim's that the attacker's group
// can write.
class HostileOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "running the tool as other users needs root";
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    mapPath = saveGeneratedMap(1, 1, base.file("map"), "m");
    for (const auto& entry : fs::recursive_directory_iterator(base.file("map")))
      ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644), 0);
  }

  // Makes the victim's directories for `victim` (a uid, or 0 for root).
  void makeDirectories(uid_t victim) {
    const gid_t group = victim == 0 ? 0 : kVictimGroup;
    privateDir = base.file("private-" + std::to_string(victim));
    stickyDir = base.file("sticky-" + std::to_string(victim));
    groupDir = base.file("group-" + std::to_string(victim));
    ASSERT_TRUE(fs::create_directory(privateDir));
    ASSERT_EQ(::chown(privateDir.c_str(), victim, group), 0);
    ASSERT_EQ(::chmod(privateDir.c_str(), 0700), 0);
    privateFile = privateDir + "/data";
    ASSERT_TRUE(writeBytes(privateFile, {'s', 'e', 'c', 'r', 'e', 't'}));
    ASSERT_EQ(::chown(privateFile.c_str(), victim, group), 0);
    privateFifo = privateDir + "/fifo";
    ASSERT_EQ(::mkfifo(privateFifo.c_str(), 0600), 0);
    ASSERT_EQ(::chown(privateFifo.c_str(), victim, group), 0);
    ASSERT_TRUE(fs::create_directory(stickyDir));
    ASSERT_EQ(::chmod(stickyDir.c_str(), 01777), 0);
    ASSERT_TRUE(fs::create_directory(groupDir));
    ASSERT_EQ(::chown(groupDir.c_str(), victim, kShared), 0);
    ASSERT_EQ(::chmod(groupDir.c_str(), 02775), 0);
  }

  ToolRunResult runAs(uid_t uid, const std::vector<std::string>& switches,
                      const std::function<void(pid_t)>& during = {}) {
    ToolRunOptions options;
    options.uid = uid;
    options.gid = uid == 0 ? 0 : kVictimGroup;
    options.timeout = std::chrono::seconds(20);
    options.during = during;
    std::vector<std::string> args = {mapPath};
    args.insert(args.end(), switches.begin(), switches.end());
    return runTool(SECTORMAP_BINARY, args, base.path(), options);
  }

  TempDir base;
  std::string mapPath, privateDir, privateFile, privateFifo, stickyDir, groupDir;
};

// A node of a block device no driver answers for, so that nothing could
// be written to it even if the tool tried; false where nodes cannot be made.
bool makeBlockDevice(const std::string& path) { return ::mknod(path.c_str(), S_IFBLK | 0666, ::makedev(7, 250)) == 0; }

// True when process `pid` has a descriptor of `path`.
bool holdsOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    if (fs::read_symlink(entry.path(), ec) == path) return true;
  return false;
}

std::string linkRefusal(const std::string& link, uid_t owner, const std::string& dir, bool sticky) {
  return "'" + link + "' is a symbolic link owned by uid " + std::to_string(owner) + " in '" + dir +
         "', a directory " + (sticky ? "anyone" : "its group") +
         " can write: it is not followed; remove it or name another file";
}

TEST_F(HostileOutput, WhatAnotherUserPutAtAnExportIsRefusedAndLeftAsItWas) {
  // What the attacker puts at each output's name, and why the victim's
  // export refuses it.
  struct Plant {
    const char* what;
    enum Kind { kLinkToFile, kLinkToBlockDevice, kFifo, kLinkToStandardOutput, kLinkToVictimsFifo, kLinkOnTheWay } kind;
  };
  const Plant plants[] = {{"a link to the victim's file", Plant::kLinkToFile},
                          {"a link to a block device", Plant::kLinkToBlockDevice},
                          {"the attacker's FIFO", Plant::kFifo},
                          {"a link to /dev/stdout", Plant::kLinkToStandardOutput},
                          {"a link to the victim's FIFO", Plant::kLinkToVictimsFifo},
                          {"a link to the victim's directory on the way", Plant::kLinkOnTheWay}};
  const std::string device = base.file("blk");
  const bool haveDevice = makeBlockDevice(device);
  for (const uid_t victim : {kVictim, uid_t{0}}) {
    makeDirectories(victim);
    for (const bool sticky : {true, false}) {
      for (const Plant& plant : plants) {
        if (plant.kind == Plant::kLinkToBlockDevice && !haveDevice) continue;  // told at the end
        SCOPED_TRACE(std::string(plant.what) + (sticky ? " in a sticky directory" : " in a group-writable one") +
                     ", victim uid " + std::to_string(victim));
        const std::string dir = (sticky ? stickyDir : groupDir) + "/" + std::to_string(plant.kind);
        ASSERT_TRUE(fs::create_directory(dir));
        ASSERT_EQ(::chown(dir.c_str(), sticky ? 0 : victim, sticky ? 0 : kShared), 0);
        ASSERT_EQ(::chmod(dir.c_str(), sticky ? 01777 : 02775), 0);
        std::vector<std::string> reasons;
        // The outputs' directory itself a link: the names in it are the
        // victim's own, reached through the attacker's link.
        const std::string outputs = plant.kind == Plant::kLinkOnTheWay ? dir + "/on" : dir;
        if (plant.kind == Plant::kLinkOnTheWay) {
          ASSERT_EQ(::symlink(privateDir.c_str(), outputs.c_str()), 0);
          ASSERT_EQ(::lchown(outputs.c_str(), kAttacker, kShared), 0);
        }
        for (size_t i = 0; i < std::size(kOutputs); ++i) {
          const std::string at = targetOf(outputs, i);
          if (plant.kind == Plant::kLinkOnTheWay) {
            reasons.push_back(linkRefusal(outputs, kAttacker, dir, sticky));
            continue;
          }
          if (plant.kind == Plant::kFifo) {
            ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
            ASSERT_EQ(::chown(at.c_str(), kAttacker, kShared), 0);
            reasons.push_back("'" + at + "' is a FIFO owned by uid " + std::to_string(kAttacker) +
                              ", not by this user or root: it is not opened; remove it or name another file");
            continue;
          }
          const std::string to = plant.kind == Plant::kLinkToFile          ? privateFile
                                 : plant.kind == Plant::kLinkToBlockDevice ? device
                                 : plant.kind == Plant::kLinkToVictimsFifo ? privateFifo
                                                                           : "/dev/stdout";
          ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0);
          ASSERT_EQ(::lchown(at.c_str(), kAttacker, kShared), 0);
          reasons.push_back(linkRefusal(at, kAttacker, dir, sticky));
        }
        std::vector<std::string> whats;
        const std::vector<std::string> args = everyOutput(outputs, &whats);
        const auto before = snapshot(base.path());
        const ToolRunResult r = runAs(victim, args);
        ASSERT_EQ(r.trouble, "");
        EXPECT_TRUE(r.exited);
        const std::vector<std::string> lines = linesOf(r.err);
        ASSERT_EQ(lines.size(), std::size(kOutputs)) << r.err;
        for (size_t i = 0; i < lines.size(); ++i) {
          EXPECT_EQ(lines[i].rfind("sectormap: " + whats[i] + ": ", 0), 0u) << lines[i];
          EXPECT_TRUE(lines[i].ends_with(reasons[i])) << lines[i] << "\nwanted the reason: " << reasons[i];
        }
        EXPECT_EQ(snapshot(base.path()), before);
      }
    }
  }
  if (!haveDevice) GTEST_SKIP() << "the rows of a link to a block device: no block device node can be made here";
}

// A block device is never written, even where the user's own link leads
// there: the refusal names the device.
TEST_F(HostileOutput, ABlockDeviceIsNeverWritten) {
  const std::string device = base.file("blk");
  if (!makeBlockDevice(device)) GTEST_SKIP() << "no block device node can be made here: " << std::strerror(errno);
  for (const uid_t victim : {kVictim, uid_t{0}}) {
    SCOPED_TRACE(victim);
    makeDirectories(victim);
    const std::string link = privateDir + "/h.png";
    ASSERT_EQ(::symlink(device.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), victim, victim == 0 ? 0 : kVictimGroup), 0);
    const auto before = snapshot(base.path());
    for (const std::string& target : {link, device}) {
      const ToolRunResult r = runAs(victim, {"/el16", target});
      ASSERT_EQ(r.trouble, "");
      EXPECT_EQ(r.err, "sectormap: /el16 " + target + ": cannot create: '" + device +
                           "' is a block device: no export writes one; name a file\n");
    }
    EXPECT_EQ(snapshot(base.path()), before);
  }
}

// What the user named and owns, or root's, is written as it was before: its
// own FIFO (once a reader comes), its own link, root's or the directory
// owner's in a directory others can write (replaced as a link, with a
// warning), /dev/null.
TEST_F(HostileOutput, WhatTheUserNamedOfItsOwnOrOfRootsIsWritten) {
  for (const uid_t victim : {kVictim, uid_t{0}}) {
    SCOPED_TRACE(victim);
    makeDirectories(victim);
    const gid_t group = victim == 0 ? 0 : kVictimGroup;
    // The bytes each export writes, as files of its own.
    const ToolRunResult plain = runAs(victim, {"/info", privateDir + "/plain.json", "/el16", privateDir + "/plain.png"});
    ASSERT_EQ(plain.err, "");
    for (const std::string& dir : {stickyDir, groupDir, privateDir}) {
      SCOPED_TRACE(dir);
      const std::string json = dir + "/own.json", png = dir + "/own.png";
      ASSERT_EQ(::mkfifo(json.c_str(), 0600), 0);
      ASSERT_EQ(::mkfifo(png.c_str(), 0600), 0);
      ASSERT_EQ(::chown(json.c_str(), victim, group), 0);
      ASSERT_EQ(::chown(png.c_str(), victim, group), 0);
      std::vector<uint8_t> readJson, readPng;
      std::atomic<bool> read{false};
      std::thread reader([&] {
        readJson = readBytes(json);
        readPng = readBytes(png);
        read = true;
      });
      const ToolRunResult r = runAs(victim, {"/info", json, "/el16", png});
      // A run that did not write them leaves the reader waiting: a writer
      // of nothing lets it go.
      for (int i = 0; i < 200 && !read.load(); ++i) {
        for (const std::string& fifo : {json, png})
          if (const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0) ::close(w);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      reader.join();
      ASSERT_EQ(r.trouble, "");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(readJson, readBytes(privateDir + "/plain.json"));
      EXPECT_EQ(readPng, readBytes(privateDir + "/plain.png"));
      EXPECT_TRUE(fs::is_fifo(json));
    }
    // Root's link where the victim may replace it (a sticky directory keeps
    // it from replacing what is not its own), and the attacker's in a
    // directory of the attacker's own that anyone can write.
    const std::string attackers = base.file("attackers-" + std::to_string(victim));
    ASSERT_TRUE(fs::create_directory(attackers));
    ASSERT_EQ(::chown(attackers.c_str(), kAttacker, kShared), 0);
    ASSERT_EQ(::chmod(attackers.c_str(), 0777), 0);
    for (const uid_t owner : victim == 0 ? std::vector<uid_t>{0, kAttacker} : std::vector<uid_t>{victim, 0, kAttacker}) {
      SCOPED_TRACE(owner);
      const std::string link = (owner == victim ? stickyDir : owner == 0 ? groupDir : attackers) + "/link" +
                               std::to_string(owner) + ".json";
      ASSERT_EQ(::symlink(privateFile.c_str(), link.c_str()), 0);
      ASSERT_EQ(::lchown(link.c_str(), owner, owner == 0 ? 0 : owner == victim ? group : kShared), 0);
      const ToolRunResult r = runAs(victim, {"/info", link, "/info", "/dev/null"});
      ASSERT_EQ(r.trouble, "");
      EXPECT_EQ(r.err, "sectormap: warning: /info " + link + ": '" + link +
                           "' was a symbolic link; it was replaced by the new file, the link's target is untouched\n");
      EXPECT_FALSE(fs::is_symlink(link));
      EXPECT_EQ(readBytes(link), readBytes(privateDir + "/plain.json"));
      EXPECT_EQ(readText(privateFile), "secret");
      EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
  }
}

// The user's own FIFO is waited on as any writer of a FIFO waits, for its
// reader and for the reader to read, until a termination signal ends the
// wait with one line.
TEST_F(HostileOutput, ASignalEndsTheWaitForTheReaderOfTheUsersFifo) {
  makeDirectories(kVictim);
  // A picture larger than what a pipe holds.
  const std::string big = saveGeneratedMap(8, 8, base.file("big"), "b");
  for (const auto& entry : fs::recursive_directory_iterator(base.file("big")))
    ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644), 0);
  for (const bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "a reader that reads nothing" : "no reader");
    const std::string fifo = stickyDir + (reader ? "/held.pgm" : "/wait.pgm");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::chown(fifo.c_str(), kVictim, kVictimGroup), 0);
    const int held = reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ASSERT_EQ(held >= 0, reader);
    ToolRunOptions options;
    options.uid = kVictim;
    options.gid = kVictimGroup;
    // Signalled once it has the FIFO open, waiting at it.
    options.during = [&fifo](pid_t pid) {
      for (int i = 0; i < 1000 && !holdsOpen(pid, fifo); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ::kill(pid, SIGTERM);
    };
    const ToolRunResult r = runTool(SECTORMAP_BINARY, {big, "/el16", fifo}, base.path(), options);
    if (held >= 0) ::close(held);
    ASSERT_EQ(r.trouble, "");
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.err, "sectormap: interrupted by SIGTERM: /el16 " + fifo + ": cannot " +
                         (reader ? "write" : "create") +
                         ": interrupted by SIGTERM; it did not complete (its file was not written), nothing after it "
                         "ran; the run ends here\n");
  }
}

// The name flipped all the while between the attacker's FIFO and the
// attacker's link to the victim's file: every run ends at once with one
// refusal, and the victim's file stays as it was.
TEST_F(HostileOutput, ANameFlippedBetweenAFifoAndALinkIsRefusedWhicheverItIs) {
  makeDirectories(kVictim);
  const std::string target = groupDir + "/h.json", fifo = groupDir + "/.fifo", link = groupDir + "/.link";
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (unsigned i = 0; !stop.load(); ++i) {
      const std::string& next = i % 2 == 0 ? fifo : link;
      // Each step may lose its race with the victim's run; the next round
      // tries again, so what each returns is not looked at.
      if (i % 2 == 0) {
        (void)::mkfifo(next.c_str(), 0666);
        (void)!::chown(next.c_str(), kAttacker, kShared);
      } else {
        (void)!::symlink(privateFile.c_str(), next.c_str());
        (void)!::lchown(next.c_str(), kAttacker, kShared);
      }
      ::rename(next.c_str(), target.c_str());
    }
  });
  for (int i = 0; i < 1000 && !fs::exists(fs::symlink_status(target)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int run = 0; run < 20; ++run) {
    const ToolRunResult r = runAs(kVictim, {"/info", target});
    EXPECT_EQ(r.trouble, "");
    const std::vector<std::string> lines = linesOf(r.err);
    EXPECT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(r.err.find("not followed") != std::string::npos || r.err.find("not opened") != std::string::npos)
        << r.err;
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(readText(privateFile), "secret");
}

}  // namespace
