/*
 * Splits a file argument at its first colon into a format word and a path, and words the refusal
 * when a switch cannot take the result. formatPrefixOf fills a FormatPrefix, which prefixRefusal
 * then holds against the extensions of the switch's file argument. Both look words up in
 * space-separated lists through isOneOf.
 */
#include "app/format_prefix.h"

#include <sstream>
#include <vector>

namespace {

// True when `word` is one of the words of the space-separated `words`.
bool isOneOf(const std::string& word, const char* words) {
  std::istringstream list(words);
  for (std::string w; list >> w;)
    if (w == word) return true;
  return false;
}

// "bmp:" or "pgm:, png:, r16: or raw:": the prefixes of `words`.
std::string prefixesOf(const char* words) {
  std::istringstream list(words);
  std::vector<std::string> all;
  for (std::string w; list >> w;) all.push_back(w + ":");
  std::string text;
  // Two words join as "a: or b:", three as "a:, b: or c:"; a single word gets no separator.
  for (size_t i = 0; i < all.size(); ++i) text += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i];
  return text;
}

}  // namespace

FormatPrefix formatPrefixOf(const std::string& argument) {
  FormatPrefix prefix;
  const size_t colon = argument.find(':');
  if (colon == std::string::npos || colon == 0) return prefix;
  std::string word = argument.substr(0, colon);
  for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // "C:map.png" ends here with the word "c": the defaults are returned, path empty.
  if (!isOneOf(word, kFormatWords)) return prefix;
  prefix.known = true;
  prefix.format = word;
  prefix.path = argument.substr(colon + 1);
  return prefix;
}

std::string prefixRefusal(const SwitchInfo& info, const FormatPrefix& prefix) {
  const int file = info.fileArgument();
  // A negative index must not reach arguments[file] below.
  if (file < 0 || !prefix.known) return "";
  const char* words = info.arguments[file].extensions;
  const char* does = info.writesFile() ? "writes" : "reads";
  // Checked before the empty path, so "exr:" on a switch without exr is refused for its format.
  if (words == nullptr || !isOneOf(prefix.format, words)) {
    return "the prefix " + prefix.format + ": names a format " + info.name + " does not " +
           (info.writesFile() ? "write" : "read") + "; it " + does + " " + prefixesOf(words != nullptr ? words : "") +
           " (or a name without a prefix)";
  }
  if (prefix.path.empty()) {
    return "nothing follows the prefix " + prefix.format + ":; give a path after it, or - for standard " +
           (info.writesFile() ? "output" : "input") + " (under /quiet)";
  }
  return "";
}
