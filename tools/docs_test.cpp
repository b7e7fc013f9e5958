// The manual page (as the build writes it from docs/sectormap.1.in) and the
// bash completion (as the build writes it from docs/sectormap.bash.in and
// the switch table) against the tool itself.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "app/command_line.h"
#include "testing/test_files.h"

namespace {

// Runs a shell command; returns its exit status and what it printed.
int runShell(const std::string& command, std::string* output) {
  output->clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output->append(buffer, n);
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveCommand(const char* name) {
  std::string ignored;
  return runShell(std::string("command -v ") + name + " >/dev/null 2>&1", &ignored) == 0;
}

TEST(DocsTest, ManualPageRendersWithoutWarnings) {
  if (!haveCommand("groff")) GTEST_SKIP() << "groff is not installed";
  std::string output;
  EXPECT_EQ(runShell("groff -man -ww -z '" SECTORMAP_MAN_PAGE "' 2>&1", &output), 0);
  EXPECT_EQ(output, "");
}

TEST(DocsTest, ManualPageDescribesEverySwitchOfThisVersion) {
  std::string page = readText(SECTORMAP_MAN_PAGE);
  ASSERT_FALSE(page.empty());
  EXPECT_NE(page.find("\n.TH SECTORMAP 1 "), std::string::npos);
  EXPECT_NE(page.find("\"sectormap " SECTORMAP_VERSION "\""), std::string::npos) << "the .TH line names the version";
  int count = 0;
  const SwitchInfo* table = switchTable(&count);
  for (int i = 0; i < count; ++i) {
    // Each switch has its own tagged paragraph, with its arguments.
    std::string tag = table[i].argumentCount() == 0
                          ? std::string("\n.B ") + table[i].name + "\n"
                          : std::string("\n.BI ") + table[i].name + " \" " + table[i].argumentNames() + "\"\n";
    EXPECT_NE(page.find(".TP" + tag), std::string::npos) << tag;
  }
  // And no paragraph of the switches' section names a switch the tool
  // lacks, or gives it other arguments.
  const size_t from = page.find("\n.SH SWITCHES\n");
  ASSERT_NE(from, std::string::npos);
  const size_t to = page.find("\n.SH ", from + 1);
  std::istringstream section(page.substr(from, to - from));
  int paragraphs = 0;
  for (std::string line, previous; std::getline(section, line); previous = line) {
    if (previous != ".TP") continue;
    ++paragraphs;
    std::istringstream words(line);
    std::string macro, name;
    words >> macro >> name;
    const SwitchInfo* info = findSwitch(name);
    ASSERT_NE(info, nullptr) << "a paragraph for no switch of the tool: " << line;
    const std::string arguments = info->argumentNames();
    EXPECT_EQ(line, arguments.empty() ? ".B " + name : ".BI " + name + " \" " + arguments + "\"");
  }
  EXPECT_EQ(paragraphs, count) << "one paragraph a switch";
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "DIAGNOSTICS", "\"EXIT STATUS\"",
                              "EXAMPLES"})
    EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
}

TEST(DocsTest, CompletionKnowsEverySwitchAndItsArgumentCount) {
  std::string script = readText(SECTORMAP_COMPLETION);
  size_t start = script.find("arity=(");
  ASSERT_NE(start, std::string::npos);
  size_t end = script.find(')', start);
  ASSERT_NE(end, std::string::npos);
  std::istringstream list(script.substr(start + 7, end - start - 7));
  std::map<std::string, int> completed;
  std::string name;
  for (int n; list >> name >> n;) completed[name] = n;
  std::map<std::string, int> tool;
  int count = 0;
  const SwitchInfo* table = switchTable(&count);
  for (int i = 0; i < count; ++i) tool[table[i].name] = table[i].argumentCount();
  EXPECT_EQ(completed, tool);
}

TEST(DocsTest, CompletionOffersSwitchesAndTheNamesTheirArgumentsTake) {
  if (!haveCommand("bash")) GTEST_SKIP() << "bash is not installed";
  TempDir dir;
  for (const char* file : {"m.mp", "h.bmp", "h.pgm", "h.png", "h.r16", "h.raw", "i.json", "notes.txt", "d.tif", "d.exr", "d.pfm", "d.r32"}) ASSERT_TRUE(writeBytes(dir.file(file), {}));
  ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0700), 0);
  struct Case {
    const char* words;  // the command line, the word being completed last
    const char* offered;
  } cases[] = {
      {"sectormap ''", "m.mp out"},
      {"sectormap --v", "--version"},
      {"sectormap m.mp /g", "/gl /gw /gl16 /glw"},
      {"sectormap m.mp /glw ''", "d.tif d.exr d.pfm d.r32 out"},
      {"sectormap m.mp /heightscale ''", ""},  // a number
      {"sectormap m.mp /gl ''", "h.bmp out"},
      {"sectormap m.mp /el16 ''", "h.pgm h.png h.r16 h.raw out"},
      {"sectormap m.mp /gl16 h.p", "h.pgm h.png"},
      {"sectormap m.mp /gw h.bmp ''", ""},          // a water id
      {"sectormap m.mp /gw h.bmp 1 2 /s", "/save /seams /spacing /strict"},  // past all three arguments
      {"sectormap m.mp /info ''", "i.json out"},
      {"sectormap m.mp /strict /i", "/info"},
      {"sectormap m.mp /save ''", "out"},
      {"sectormap m.mp /save out/ ''", ""},           // a map name
      {"sectormap m.mp /gl /save /r", "/rw /region /resample"},  // "/save" is the bitmap
      {"sectormap m.mp /resample ''", "off nearest linear cubic"},
      {"sectormap m.mp /region 1 2 3 ''", ""},        // a count of vertices
      {"sectormap m.mp junk /e", "/el /ew /el16 /elw /exaggeration"},
      {"sectormap m.mp /preview ''", "h.png out"},
      {"sectormap m.mp /preview h.png 512 /q", "/quiet"},  // the side is a word of its own
      {"sectormap m.mp /v", "/verbose"},
  };
  for (const Case& c : cases) {
    // bash without its completion library: the completion's own fallbacks.
    std::string script = "cd '" + dir.path() + "' && . '" SECTORMAP_COMPLETION "'" +
                         " && COMP_WORDS=(" + c.words + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1))" +
                         " && _sectormap && echo ${COMPREPLY[*]}";
    ASSERT_TRUE(writeBytes(dir.file("complete.sh"), std::vector<uint8_t>(script.begin(), script.end())));
    std::string output;
    EXPECT_EQ(runShell("bash --norc --noprofile '" + dir.file("complete.sh") + "' 2>&1", &output), 0);
    // Order of files is the shell's; compare sorted words.
    auto words = [](const std::string& text) {
      std::istringstream in(text);
      std::multiset<std::string> set;
      for (std::string w; in >> w;) set.insert(w);
      return set;
    };
    EXPECT_EQ(words(output), words(c.offered)) << c.words << " -> " << output;
  }
}

}  // namespace
