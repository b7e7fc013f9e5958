#include "platform/input_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "testing/test_files.h"

// A file that cannot be opened says why by its kind and errno, so that a
// caller decides on those (a sector file missing) and never on the text.
TEST(InputFile, AFailureToOpenCarriesTheKindAndTheErrno) {
  TempDir dir;
  std::ofstream(dir.file("plain")) << "x";
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    InputFile::Kind kind;
    FailureCode code;
    int error;
    const char* reason;
  };
  const Case cases[] = {
      {dir.file("missing"), InputFile::Kind::kAny, FailureCode::kNotFound, ENOENT, "No such file or directory"},
      {dir.file("plain/below"), InputFile::Kind::kAny, FailureCode::kCannotRead, ENOTDIR, "Not a directory"},
      {"", InputFile::Kind::kAny, FailureCode::kNotFound, ENOENT, "empty file name"},
      {dir.path(), InputFile::Kind::kAny, FailureCode::kCannotRead, EISDIR, "is a directory"},
      {dir.file("fifo"), InputFile::Kind::kRegularOnly, FailureCode::kCannotRead, EINVAL,
       "not a regular file but a FIFO"},
  };
  for (const Case& c : cases) {
    InputFile file;
    const Status opened = file.open(c.path, c.kind);
    ASSERT_FALSE(opened.ok()) << c.path;
    EXPECT_EQ(opened.failure().code, c.code) << c.path;
    EXPECT_EQ(opened.failure().error, c.error) << c.path;
    EXPECT_EQ(opened.reason(), c.reason) << c.path;
  }
  InputFile file;
  EXPECT_TRUE(file.open(dir.file("plain"), InputFile::Kind::kRegularOnly).ok());
}
