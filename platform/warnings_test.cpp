#include "platform/warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Warnings keep the order they were told in, through every step that
// gathered some of its own; no empty line becomes a warning, and without a
// sink nothing is kept.
TEST(Warnings, KeepTheirOrderThroughEachStepAndEmptyLinesAddNothing) {
  Warnings w;
  w.add("before");
  w.add("");
  warn(nullptr, "lost");
  warn(&w, "");
  warn(&w, "after");
  EXPECT_EQ(w.lines(), (std::vector<std::string>{"before", "after"}));

  Warnings step;
  warn(&step, "one");
  warn(&step, "two");
  warn(&w, step);
  warn(nullptr, step);
  w.add(Warnings{});
  warn(&w, Warnings{});
  Warnings more;
  more.add("last");
  w.add(more);
  EXPECT_EQ(w.lines(), (std::vector<std::string>{"before", "after", "one", "two", "last"}));
  EXPECT_FALSE(w.empty());
  EXPECT_TRUE(Warnings{}.empty());
}
