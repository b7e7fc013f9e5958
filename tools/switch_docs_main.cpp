// Writes the bash completion from its template, with the switches and the
// kinds of their arguments taken from the tool's switch table:
//
//   switch_docs TEMPLATE OUTPUT
//
// "@SWITCH_ARITY@" becomes each switch name followed by the number of
// arguments it always takes; a line "@SWITCH_COMPLETIONS@" becomes one case
// a kind of name, "NAME:POSITION | ...) _sectormap_files EXTENSIONS ;;".
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"

namespace {

std::string arity(const SwitchInfo* table, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += std::string(table[i].name) + " " + std::to_string(table[i].argumentCount());
  }
  return text;
}

// The arguments that take the same kind of name share one case, in the
// order of the table.
std::string completions(const SwitchInfo* table, int count, const std::string& indent) {
  std::vector<std::pair<std::string, std::string>> cases;  // what is offered, the patterns
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < table[i].argumentCount(); ++k) {
      const SwitchArgument& a = table[i].arguments[k];
      std::string offered;
      if (a.kind == ArgumentKind::kDirectory) {
        offered = "_sectormap_files -d";
      } else if (a.kind == ArgumentKind::kWord) {
        offered = std::string("COMPREPLY=($(compgen -W '") + a.extensions + "' -- \"$cur\"))";
      } else if (a.extensions != nullptr) {
        offered = std::string("_sectormap_files ") + a.extensions;
      } else {
        continue;  // a number or a name: nothing to offer
      }
      const std::string pattern = std::string(table[i].name) + ":" + std::to_string(k + 1);
      auto found = cases.begin();
      while (found != cases.end() && found->first != offered) ++found;
      if (found == cases.end()) {
        cases.emplace_back(offered, pattern);
      } else {
        found->second += " | " + pattern;
      }
    }
  }
  std::string text;
  for (const auto& [offered, patterns] : cases)
    text += indent + patterns + ") " + offered + " ;;\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: switch_docs TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "switch_docs: cannot read " << argv[1] << "\n";
    return 1;
  }
  int count = 0;
  const SwitchInfo* table = switchTable(&count);
  std::ostringstream out;
  bool arityDone = false, completionsDone = false;
  for (std::string line; std::getline(in, line);) {
    const size_t marker = line.find("@SWITCH_COMPLETIONS@");
    if (marker != std::string::npos) {
      out << completions(table, count, line.substr(0, marker));
      completionsDone = true;
      continue;
    }
    const size_t at = line.find("@SWITCH_ARITY@");
    if (at != std::string::npos) {
      line.replace(at, std::string("@SWITCH_ARITY@").size(), arity(table, count));
      arityDone = true;
    }
    out << line << "\n";
  }
  if (!arityDone || !completionsDone) {
    std::cerr << "switch_docs: " << argv[1] << " lacks @SWITCH_ARITY@ or @SWITCH_COMPLETIONS@\n";
    return 1;
  }
  // Written whole or not at all: a half-written completion would be sourced.
  const std::string temporary = std::string(argv[2]) + ".tmp";
  std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
  file << out.str();
  file.close();
  if (!file || std::rename(temporary.c_str(), argv[2]) != 0) {
    std::remove(temporary.c_str());
    std::cerr << "switch_docs: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
