/*
 * Gives tests temporary directories, argument arrays and whole-file reads and writes. Files that
 * cannot be read or written show up as empty content or false, so callers must check for these.
 */
#include "testing/test_files.h"

#include <utility>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sectormap-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs writable storage. On failure path_ stays empty
  // and the destructor removes nothing.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

ArgumentVector::ArgumentVector(std::vector<std::string> words) : words_(std::move(words)) {
  // Taken by reference, because the pointers must aim into words_ itself; those to a copy would
  // dangle.
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path) {
  const std::vector<uint8_t> bytes = readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still makes the result false.
  out.close();
  return static_cast<bool>(out);
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string withoutLinesHolding(const std::string& text, const std::string& part) {
  std::string kept;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // Takes the newline along; a last line without one ends with the text.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    if (line.find(part) == std::string::npos) kept += line;
    at = end;
  }
  return kept;
}
