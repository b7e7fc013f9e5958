#ifndef SECTORMAP_TESTING_TEST_FILES_H_
#define SECTORMAP_TESTING_TEST_FILES_H_

// Temporary directories and whole-file reads and writes, for tests.

#include <cstdint>
#include <string>
#include <vector>

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when it goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The directory's path.
  const std::string& path() const { return path_; }
  /// `path()` + "/" + `name`.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// A command line as exec and runSectormap take it: the words, and the
/// null-ended array of pointers to them that lives as long as they do.
class ArgumentVector {
 public:
  explicit ArgumentVector(std::vector<std::string> words);
  ArgumentVector(const ArgumentVector&) = delete;
  ArgumentVector& operator=(const ArgumentVector&) = delete;
  char** data() { return pointers_.data(); }
  int count() const { return static_cast<int>(words_.size()); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

/// The whole content of a file (empty when it cannot be read).
std::vector<uint8_t> readBytes(const std::string& path);

/// The whole content of a file as text (empty when it cannot be read).
std::string readText(const std::string& path);

/// `text` without the lines that hold `part`: for a test about other
/// messages than those (the water-level warnings of a height import).
std::string withoutLinesHolding(const std::string& text, const std::string& part);

/// What every water-level warning of a height import holds.
constexpr const char* kWaterLevelWarning = "the water kept its heights";

/// Replaces the content of a file. Returns false when it cannot be written.
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

/// True when the file exists.
bool fileExists(const std::string& path);

#endif  // SECTORMAP_TESTING_TEST_FILES_H_
