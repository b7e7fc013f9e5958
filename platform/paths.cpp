/*
 * Splits and joins paths purely as text, picks a format from a name's extension, and asks the
 * system only in isDirectory. The extension functions go through fileNameOf first, so a dot in a
 * directory name is not taken for an extension.
 */
#include "platform/paths.h"

#include <strings.h>
#include <cctype>
#include <sys/stat.h>

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/a" the substr below would give an empty string and lose the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool hasExtension(const std::string& path, const std::string& extension) {
  const std::string name = fileNameOf(path);
  // The strict comparison refuses a file named just ".png" and keeps the pointer offset from going
  // below zero.
  return name.size() > extension.size() &&
         strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) == 0;
}

std::string extensionOf(const std::string& path) {
  const std::string name = fileNameOf(path);
  const size_t dot = name.rfind('.');
  // ".profile" has no extension, while "a.tar.gz" gives ".gz".
  if (dot == std::string::npos || dot == 0) return "";
  std::string extension = name.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

Result<int> formatForName(const std::string& path, std::span<const NamedFormat> rows, int fallback,
                          const char* fallbackName) {
  const std::string extension = extensionOf(path);
  if (extension.empty()) return fallback;
  std::string known;
  for (const NamedFormat& row : rows) {
    // The name's extension is already in small letters, so a row holding a capital would not
    // match.
    if (extension == row.extension) return row.format;
    if (!known.empty()) known += ' ';
    known += row.extension;
  }
  return Failure{FailureCode::kRefused, "the name ends in \"" + extension +
                                            "\", which this switch does not write; it writes " + known + " (" +
                                            fallbackName + " for a name without an extension, such as -)"};
}

std::string streamPathOf(const std::string& argument, bool written) {
  if (argument != kStandardStreamArgument) return argument;
  return written ? "/dev/stdout" : "/dev/stdin";
}

bool isDirectory(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts; an error gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
