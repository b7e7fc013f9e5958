/*
 * Tests of how an output name is resolved, run against real files, directories and links in a
 * temporary directory. The first test covers names that get replaced and checks which directory
 * and which entry the result holds. The second covers names that are refused and checks the exact
 * reason text. Both go through a table of cases, with the path in the trace so that a failing row
 * can be told apart.
 */
#include "platform/commit/output_target.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/test_files.h"

namespace {

namespace fs = std::filesystem;

// Compares device and inode, so two different paths to one directory count as the same. `stat`
// follows links, and a failed call on either side, as with an `fd` of -1, gives false.
bool sameFile(int fd, const std::string& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where a name is replaced: the directory the walk ends in and the name
// there, which for a link the user named is the link itself, whatever it
// leads to (a file, nothing, a loop), and a directory on the way may be
// reached through links.
TEST(OutputTarget, TheNameReplacedIsTheOneNamedOrTheLinkNamed) {
  TempDir dir;
  fs::create_directories(dir.file("real/deeper"));
  ASSERT_TRUE(writeBytes(dir.file("real/file"), {1}));
  fs::create_directory_symlink("real", dir.file("via"));
  fs::create_symlink("file", dir.file("real/link"));
  fs::create_symlink("missing/none", dir.file("real/dangling"));
  fs::create_symlink("loop", dir.file("real/loop"));
  fs::create_symlink("../real/link", dir.file("real/deeper/chain"));
  struct Case {
    std::string path, dir, name;
  };
  // In the first row `via` leads to `real`, so the directory must be `real` itself, while `new`
  // need not exist.
  for (const Case& c : {Case{dir.file("via/new"), dir.file("real"), "new"},
                        Case{dir.file("via/file"), dir.file("real"), "file"},
                        Case{dir.file("via/link"), dir.file("real"), "link"},
                        Case{dir.file("real/dangling"), dir.file("real"), "dangling"},
                        Case{dir.file("real/loop"), dir.file("real"), "loop"},
                        Case{dir.file("via/deeper/chain"), dir.file("real/deeper"), "chain"},
                        Case{dir.file("real/./deeper/../file"), dir.file("real"), "file"}}) {
    SCOPED_TRACE(c.path);
    Result<OutputTarget> target = resolveOutputTarget(c.path);
    // ASSERT leaves the whole test, so `value()` is not reached on a failure and later rows are
    // not run.
    ASSERT_TRUE(target.ok()) << target.failure().reason;
    EXPECT_EQ(target.value().inPlace.fd(), -1);
    EXPECT_TRUE(sameFile(target.value().directory.fd(), c.dir));
    EXPECT_EQ(target.value().name, c.name);
  }
}

// A link to a directory is refused like the directory, whereas the dangling and looping links
// above are replaced.
TEST(OutputTarget, WhatCannotBeReplacedIsRefused) {
  TempDir dir;
  fs::create_directory(dir.file("d"));
  ASSERT_TRUE(writeBytes(dir.file("file"), {1}));
  fs::create_directory_symlink("d", dir.file("to-d"));
  struct Case {
    std::string path, reason;
  };
  // The message names the directory part alone: `none/x` is reported as `none`.
  const std::string missing = "target directory '" + dir.file("none") + "' does not exist or is not a directory";
  for (const Case& c : {Case{dir.file("d"), "is a directory"}, Case{dir.file("to-d"), "is a directory"},
                        Case{dir.file("d/"), "is a directory"}, Case{dir.file("d/."), "is a directory"},
                        Case{"/", "is a directory"}, Case{dir.file("none/x"), missing},
                        Case{dir.file("file/x"), "target directory '" + dir.file("file") +
                                                     "' does not exist or is not a directory"},
                        Case{"", "empty file name"}}) {
    SCOPED_TRACE(c.path);
    Result<OutputTarget> target = resolveOutputTarget(c.path);
    ASSERT_FALSE(target.ok());
    EXPECT_EQ(target.failure().reason, c.reason);
  }
}

}  // namespace
