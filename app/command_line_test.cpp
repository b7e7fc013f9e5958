/*
 * Checks the integer helpers, the switch lookups and the shape of the switch table. Most tests run
 * a list of cases through one function and print the failing text. The table test walks every row
 * instead, so a new row is checked without a new test. Nothing here performs a switch; only the
 * table and the text functions are exercised.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace {

// Runs each text through convertInt32 and isWholeInteger together, since only the pair tells a
// real 0 from text without digits, and "12" from "12x". The cases sit on both sides of each 32-bit
// limit, and one has many leading zeros, which must not count as overflow.
TEST(CommandLineTest, DecimalConversionFollowsTheCLibrary) {
  // `whole`: the text is all an integer, nothing taken as 0 or cut off.
  struct Case { const char* text; int32_t value; bool range; bool whole; } cases[] = {
      {"5", 5, false, true},          {"\t5", 5, false, true},        {" \n+7x", 7, false, false},
      {"-1", -1, false, true},        {"- 4", 0, false, false},        {"0x10", 0, false, false},
      {"", 0, false, false},          {"abc", 0, false, false},        {"+", 0, false, false},
      {"12x", 12, false, false},      {"/strict", 0, false, false},    {"7 ", 7, false, false},
      {"2147483647", 2147483647, false, true},                         {"-2147483648", INT32_MIN, false, true},
      {"2147483648", 2147483647, true, true},                          {"-2147483649", INT32_MIN, true, true},
      {"99999999999999999999999", 2147483647, true, true},             {"-000000000000000000000012", -12, false, true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected flag, so the check fails if convertInt32 leaves it
    // unwritten.
    bool range = !c.range;
    EXPECT_EQ(convertInt32(c.text, &range), c.value) << "'" << c.text << "'";
    EXPECT_EQ(range, c.range) << "'" << c.text << "'";
    EXPECT_EQ(isWholeInteger(c.text), c.whole) << "'" << c.text << "'";
  }
  for (const char* number : {"0", "2048", "0012"}) EXPECT_TRUE(isPlainNumber(number)) << number;
  // "+5", "-1" and " 8" are whole integers for isWholeInteger, yet they are no plain numbers.
  for (const char* other : {"", "+5", "-1", "2k", " 8", "out.png"}) EXPECT_FALSE(isPlainNumber(other)) << other;
}

// A count is digits alone, read in full, up to the 32-bit limit.
TEST(CommandLineTest, CountsAreReadInFull) {
  struct Case { const char* text; bool taken; } cases[] = {
      {"0", true},       {"0012", true},   {"2147483647", true}, {"2147483648", false}, {"", false},
      {"+5", false},     {"-1", false},    {" 7", false},        {"7 ", false},         {"12x", false},
      {"1e3", false},    {"0x10", false},  {"/strict", false},
  };
  for (const Case& c : cases) {
    const std::string problem = argumentProblem(ArgumentKind::kCount, "W", c.text);
    EXPECT_EQ(problem.empty(), c.taken) << "'" << c.text << "': " << problem;
    if (!c.taken) {
      // Position 0 makes rfind a test for a prefix. The prefix ends at "' is " because the wording
      // after it differs: "/strict" is told to be a switch name, the others just "not" a whole
      // number.
      EXPECT_EQ(problem.rfind(std::string("W '") + c.text + "' is ", 0), 0u) << problem;
    }
  }
  // Other kinds are checked by their switch.
  EXPECT_EQ(argumentProblem(ArgumentKind::kInteger, "WATER_ID", "abc"), "");
}

// The counts cover rows with zero to three arguments. "/GL" and "/gl " must find nothing, so
// neither case nor a trailing blank is forgiven.
TEST(CommandLineTest, SwitchNamesMatchExactly) {
  ASSERT_NE(findSwitch("/gw"), nullptr);
  EXPECT_EQ(findSwitch("/gw")->argumentCount(), 3);
  EXPECT_EQ(findSwitch("/save")->argumentCount(), 2);
  EXPECT_EQ(findSwitch("/ew")->argumentCount(), 2);
  EXPECT_EQ(findSwitch("/rw")->argumentCount(), 0);
  EXPECT_EQ(findSwitch("/gl16")->argumentCount(), 1);
  EXPECT_EQ(findSwitch("/el16")->argumentCount(), 1);
  EXPECT_EQ(findSwitch("/GL"), nullptr);
  EXPECT_EQ(findSwitch("/gl "), nullptr);
}

// What a new row must hold for the scan, the usage text and the completion
// to work from it.
TEST(CommandLineTest, EveryRowIsASettingOrHasItsFunction) {
  int count = 0;
  const SwitchInfo* table = switchTable(&count);
  // An empty table would let the loop below pass without checking a row.
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    const SwitchInfo& s = table[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.name[0], '/');
    // Comparing the two results for inequality means exactly one of the pointers is set.
    EXPECT_NE(s.setting != nullptr, s.perform != nullptr) << "a setting, or a switch with its function";
    if (s.setting != nullptr) {
      EXPECT_EQ(s.argumentNames(), "") << "a setting takes no argument";
    }
    int named = 0;
    while (named < SwitchInfo::kMaxArguments && s.arguments[named].name != nullptr) ++named;
    // A named argument behind an unnamed slot would be missed by argumentCount and argumentNames,
    // which stop at the gap.
    for (int k = named; k < SwitchInfo::kMaxArguments; ++k) EXPECT_EQ(s.arguments[k].name, nullptr);
    // argumentCount stops at the first optional number while optionalNumberCount counts them all,
    // so a row of file, optional number, name would give 1 + 1 against 3 named and fail.
    EXPECT_EQ(s.argumentCount() + s.optionalNumberCount(), named) << "optional numbers come last";
    for (int k = 0; k < named; ++k) {
      const ArgumentKind kind = s.arguments[k].kind;
      const bool offers = kind == ArgumentKind::kReadFile || kind == ArgumentKind::kWrittenFile ||
                          kind == ArgumentKind::kWord;
      // Checked in both directions: the kinds that offer a list need one, and the other kinds must
      // have none.
      EXPECT_EQ(offers, s.arguments[k].extensions != nullptr)
          << s.arguments[k].name << ": a file names its extensions, a word its words";
    }
    EXPECT_EQ(s.fileArgument() >= 0, s.readsFile() || s.writesFile());
    EXPECT_NE(std::string(s.meaning), "");
    // A switch that reads a file into the map is an import, one that writes a
    // picture of it an export: a refused setting stops them only so.
    if (s.readsFile()) {
      EXPECT_EQ(s.work, unsigned{kImports});
    }
    // "/info" writes a JSON document, not a picture, and its row carries no work bits, so refused
    // settings do not stop it.
    if (s.writesFile() && std::string(s.name) != "/info") {
      EXPECT_EQ(s.work, unsigned{kExports});
    }
    if (s.dependents != kNoWork) {
      EXPECT_NE(s.perform, nullptr) << "a setting that can be refused has its function";
      // Without work bits, a switch that sets others is never among the kinds that a refused
      // setting stops, so it can be given again.
      EXPECT_EQ(s.work, unsigned{kNoWork});
    }
  }
  EXPECT_EQ(findSwitch("/save")->work, unsigned{kSaves});
  // Three bits exercise both separators, the comma and " or "; the single bit below must show
  // neither.
  EXPECT_EQ(workNames(kImports | kExports | kSaves), "import, export or save");
  EXPECT_EQ(workNames(kImports), "import");
  EXPECT_TRUE(findSwitch("/gl")->readsFile());
  EXPECT_TRUE(findSwitch("/preview")->writesFile());
  EXPECT_EQ(findSwitch("/preview")->argumentNames(), "IMAGE.png [SIDE]");
  // "/save" takes a directory and a name, and neither is a file kind although the switch writes
  // files.
  EXPECT_EQ(findSwitch("/save")->fileArgument(), -1);
}

// The cases without a hint mark the limits of the guess: a name with no lead ("gl"), three dashes,
// a dash before the '/', dashes alone, and a mere beginning of a name ("/g").
TEST(CommandLineTest, MistypedSwitchesGetAHint) {
  struct Case { const char* token; const char* hint; const char* mistake; } cases[] = {
      {"/GL", "/gl", "case-sensitive"},       {"/Save", "/save", "case-sensitive"},
      {"-gl", "/gl", "start with '/'"},       {"--gl", "/gl", "start with '/'"},
      {"--EL16", "/el16", "start with '/'"},  {"-rw", "/rw", "start with '/'"},
      {"gl", nullptr, nullptr},               {"---gl", nullptr, nullptr},
      {"-/gl", nullptr, nullptr},             {"-", nullptr, nullptr},
      {"--", nullptr, nullptr},               {"-1", nullptr, nullptr},
      {"--help", nullptr, nullptr},           {"/g", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::string mistake;
    const SwitchInfo* hint = findSwitchHint(c.token, &mistake);
    if (c.hint == nullptr) {
      EXPECT_EQ(hint, nullptr) << c.token;
      continue;
    }
    // Has to be an ASSERT, since the next line reads through the pointer.
    ASSERT_NE(hint, nullptr) << c.token;
    // The std::string makes this compare the characters; two plain char pointers would be compared
    // by address.
    EXPECT_EQ(hint->name, std::string(c.hint)) << c.token;
    EXPECT_NE(mistake.find(c.mistake), std::string::npos) << c.token << ": " << mistake;
  }
}

}  // namespace
