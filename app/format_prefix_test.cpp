/*
 * Checks the split of an argument and the refusal built from it, each with a table of cases. The
 * first test calls formatPrefixOf alone; the second passes its result, with a switch looked up by
 * name, to prefixRefusal and compares the whole message.
 */
#include "app/format_prefix.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatPrefixTest, OnlyAFormatWordBeforeTheColonIsAPrefix) {
  struct Case {
    const char* argument;
    bool known;
    const char* format;
    const char* path;
  } cases[] = {
      {"png:-", true, "png", "-"},          {"PGM:out", true, "pgm", "out"},    {"r16:a:b.bin", true, "r16", "a:b.bin"},
      {"tif:out.x", true, "tif", "out.x"},  {"exr:", true, "exr", ""},          {"foo:bar.png", false, "", ""},
      {"C:map.png", false, "", ""},         {":png", false, "", ""},            {"out.png", false, "", ""},
      {"png", false, "", ""},               {"pngx:-", false, "", ""},          {"./png:-", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const FormatPrefix p = formatPrefixOf(c.argument);
    EXPECT_EQ(p.known, c.known);
    // Cases without a prefix must leave format and path empty too, so a result holding "foo" for
    // "foo:bar.png" fails.
    EXPECT_EQ(p.format, c.format);
    EXPECT_EQ(p.path, c.path);
  }
}

TEST(FormatPrefixTest, ASwitchTakesOnlyTheFormatsOfItsFile) {
  struct Case {
    const char* switchName;
    const char* argument;
    const char* refusal;  // "" when taken
  } cases[] = {
      {"/el16", "png:-", ""},
      {"/gl16", "r16:in.bin", ""},
      {"/glw", "pfm:-", ""},
      {"/elw", "tif:out.x", ""},
      {"/gl", "bmp:x", ""},
      {"/el16", "tif:out", "the prefix tif: names a format /el16 does not write; it writes pgm:, png:, r16: or raw: "
                           "(or a name without a prefix)"},
      {"/gl", "png:x", "the prefix png: names a format /gl does not read; it reads bmp: (or a name without a prefix)"},
      {"/elw", "exr:", "nothing follows the prefix exr:; give a path after it, or - for standard output (under /quiet)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.switchName) + " " + c.argument);
    // The expected texts list the words of the row found here, so changing its extensions means
    // changing them.
    const SwitchInfo* info = findSwitch(c.switchName);
    // Ends the test before a null info is dereferenced.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(prefixRefusal(*info, formatPrefixOf(c.argument)), c.refusal);
  }
}

}  // namespace
