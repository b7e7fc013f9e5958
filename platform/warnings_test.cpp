#include "platform/warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A text of one warning a line comes apart into its lines, in order, and
// no empty line becomes a warning.
TEST(Warnings, TextComesApartIntoItsLinesAndEmptyLinesAddNothing) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"one\n\ntwo\n", {"one", "two"}},
      {"\n\n", {}},
  };
  for (const Case& c : cases) {
    Warnings w;
    w.add("first");
    w.addLines(c.text);
    std::vector<std::string> expected{"first"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(w.lines(), expected) << c.text;
  }
}

// What a step tells as text reaches the sink line by line; without a sink
// the step is given none, as the steps that tell so expect.
TEST(Warnings, TextToldByAStepIsAddedAndNoSinkMeansNoText) {
  Warnings w;
  w.add("before");
  const int result = toldAsText(&w, [](std::string* told) {
    EXPECT_NE(told, nullptr);
    *told = "a\nb";
    return 7;
  });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(w.lines(), (std::vector<std::string>{"before", "a", "b"}));
  toldAsText(nullptr, [](std::string* told) {
    EXPECT_EQ(told, nullptr);
    return 0;
  });
  warn(nullptr, "lost");
  warn(&w, "");
  warn(&w, "after");
  Warnings more;
  more.add("last");
  w.add(more);
  EXPECT_EQ(w.lines(), (std::vector<std::string>{"before", "a", "b", "after", "last"}));
}
