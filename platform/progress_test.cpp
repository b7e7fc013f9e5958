/*
 * Checks the progress line byte by byte: a test moves a fake clock by hand, advances a Progress
 * and compares what reached a string stream. Clock and drawing target are process-wide, so a
 * fixture installs both before the test body and takes them down after it. A second fixture adds a
 * pseudo-terminal and restores TERM. The erase sequence comes from the Progress destructor, so
 * tests that expect it let the Progress end first.
 */
#include "platform/progress.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

namespace {

std::atomic<int64_t> gNow{0};
int64_t fakeNow() { return gNow.load(); }

// Every read of this clock is 200 ms after the one before.
int64_t racingNow() { return gNow.fetch_add(200'000'000) + 200'000'000; }

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = 0;
    setProgressClock(fakeNow);
    enableProgress({&err, true, 80});
  }
  // The target holds a pointer to `err`, so drawing is switched off here, while the stream still
  // exists.
  void TearDown() override {
    disableProgress();
    setProgressClock(nullptr);
  }

  std::ostringstream err;
};

TEST_F(ProgressTest, DrawsOnlyAfterTheDelayAndErasesAtTheEnd) {
  {
    // With so small a total the stride is 1, and each advance() reads the clock. The first draw is
    // due 500,000,000 ns after construction: the second step, 1 ns early, is counted but not
    // drawn, and the third shows 3/4 = 75%.
    Progress p("loading m.mp", 4, "sectors");
    p.advance();
    gNow = kProgressDelayNs - 1;
    p.advance();
    EXPECT_EQ(err.str(), "");
    gNow = kProgressDelayNs;
    p.advance();
    EXPECT_EQ(err.str(), "\rloading m.mp: 75% (3/4 sectors)");
  }
  EXPECT_EQ(err.str(), "\rloading m.mp: 75% (3/4 sectors)\r\033[K");
}

TEST_F(ProgressTest, QuickOperationLeavesNothing) {
  {
    Progress p("saving", 3, "sectors");
    p.advance(3);
  }
  EXPECT_EQ(err.str(), "");
}

TEST_F(ProgressTest, NothingWithoutATerminal) {
  std::ostringstream log;
  enableProgress({&log, false, 80});
  {
    Progress p("loading m.mp", 10, "sectors");
    for (int i = 0; i < 10; ++i) {
      gNow += kProgressDelayNs;
      p.advance();
    }
  }
  EXPECT_EQ(log.str(), "");
  EXPECT_EQ(err.str(), "");
}

// TERM as given; null unsets it.
void setTerm(const char* term) {
  if (term != nullptr) {
    ::setenv("TERM", term, 1);
  } else {
    ::unsetenv("TERM");
  }
}

// A pseudo-terminal of 100 columns, and TERM as a case sets it.
class TerminalTest : public ProgressTest {
 protected:
  void SetUp() override {
    ProgressTest::SetUp();
    if (const char* term = std::getenv("TERM")) savedTerm = term;
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // A failed assertion here skips the test body but still runs TearDown, so the descriptors
    // start at -1 and are closed only if opened.
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 100;
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
  }
  void TearDown() override {
    setTerm(savedTerm ? savedTerm->c_str() : nullptr);
    if (terminal >= 0) ::close(terminal);
    if (master >= 0) ::close(master);
    ProgressTest::TearDown();
  }

  std::optional<std::string> savedTerm;
  int master = -1;
  int terminal = -1;
};

TEST_F(TerminalTest, NoLineWhereTermIsDumbOrUnset) {
  struct Case { const char* term; bool shows; } cases[] = {
      {"xterm-256color", true}, {"linux", true}, {"dumb", false}, {"", false}, {nullptr, false},
  };
  for (const Case& c : cases) {
    setTerm(c.term);
    // Differs from the pseudo-terminal's 100, so the value afterwards tells whether
    // canShowProgress wrote the width.
    int columns = 80;
    bool shows = canShowProgress(terminal, &columns);
    EXPECT_EQ(shows, c.shows) << (c.term ? c.term : "(unset)");
    EXPECT_EQ(columns, shows ? 100 : 80);

    // What a long operation then draws there.
    std::ostringstream screen;
    enableProgress({&screen, shows, columns});
    {
      Progress p("loading m.mp", 2, "sectors");
      // The clock runs on from case to case; the due time counts from construction, so one delay
      // more is enough each time.
      gNow += kProgressDelayNs;
      p.advance();
    }
    EXPECT_EQ(screen.str(), c.shows ? "\rloading m.mp: 50% (1/2 sectors)\r\033[K" : "")
        << (c.term ? c.term : "(unset)");
  }
}

TEST_F(TerminalTest, NoLineOnAPipeWhateverTermSays) {
  setTerm("xterm");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int columns = 80;
  EXPECT_FALSE(canShowProgress(fds[1], &columns));
  EXPECT_EQ(columns, 80);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(ProgressTest, RedrawsAtMostEveryInterval) {
  {
    Progress p("rebuilding normals", 1000, "rows");
    gNow = kProgressDelayNs;
    // Step 1 draws at 500 ms and puts the next draw at 600 ms. Steps 501 to 900 run 1 ns short of
    // that; step 901 falls exactly on it and is drawn, 901 * 100 / 1000 giving 90 in integers.
    for (int i = 0; i < 1000; ++i) {
      if (i == 500) gNow += kProgressIntervalNs - 1;  // still too soon
      if (i == 900) gNow += 1;
      p.advance();
    }
  }
  EXPECT_EQ(err.str(), "\rrebuilding normals: 0% (1/1000 rows)\rrebuilding normals: 90% (901/1000 rows)\r\033[K");
}

TEST_F(ProgressTest, OnlyTheInnermostOperationDraws) {
  Progress outer("importing h.bmp", 2, "rows");
  gNow = kProgressDelayNs;
  outer.advance();
  {
    Progress inner("rebuilding normals", 2, "rows");
    outer.advance();  // hidden while the inner operation runs
    gNow += kProgressDelayNs;
    inner.advance();
  }
  EXPECT_EQ(err.str(),
            "\rimporting h.bmp: 50% (1/2 rows)"
            "\r\033[Krebuilding normals: 50% (1/2 rows)"
            "\r\033[K");
}

TEST_F(ProgressTest, LongNamesAreShortenedToTheTerminalWidth) {
  // 40 columns leave 39 for the line; the counts take 19, so 20 bytes of the
  // name stay: its head and tail around "...", cut between UTF-8 characters.
  enableProgress({&err, true, 40});
  {
    // With 20 bytes of room, 3 go to the dots, 8 to the head and 9 to the tail. Both cuts fall
    // inside a two-byte character: the head shrinks to 7 bytes and the tail to 8, so 18 bytes of
    // the room are used and no character is split.
    Progress p("load\xc3\xa9 \xc3\xa9/very/long/directory/name/\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.m", 7,
               "sectors");
    gNow = kProgressDelayNs;
    p.advance();
    EXPECT_EQ(err.str(), "\rload\xc3\xa9 ...\xc3\xa9\xc3\xa9\xc3\xa9.m: 14% (1/7 sectors)");
  }
}

TEST_F(ProgressTest, ControlCharactersInNamesCannotMoveTheCursor) {
  {
    Progress p("loading a\nb\rc\033.mp", 1, "sectors");
    gNow = kProgressDelayNs;
    p.advance();
  }
  EXPECT_EQ(err.str(), "\rloading a?b?c?.mp: 100% (1/1 sectors)\r\033[K");
}

TEST_F(ProgressTest, SeveralThreadsAdvanceOneCount) {
  setProgressClock(racingNow);
  constexpr uint64_t kThreads = 4, kSteps = 20000;
  {
    // 80000 steps give a stride of 78, so the clock is read about a thousand times. Each read
    // moves it 200 ms, past the 100 ms interval, which makes threads compete to draw. They are
    // joined before `p` ends because they hold a reference to it.
    Progress p("saving", kThreads * kSteps, "sectors");
    std::vector<std::thread> threads;
    for (uint64_t t = 0; t < kThreads; ++t)
      threads.emplace_back([&p] {
        for (uint64_t i = 0; i < kSteps; ++i) p.advance();
      });
    for (std::thread& t : threads) t.join();
  }
  // Every drawn line is whole and counts never go back.
  std::string s = err.str();
  ASSERT_GE(s.size(), 4u);
  ASSERT_EQ(s.substr(s.size() - 4), "\r\033[K");
  s.resize(s.size() - 4);
  std::istringstream lines(s);
  std::string line;
  // The text begins with a carriage return, so the first piece of the split is empty.
  std::getline(lines, line, '\r');
  EXPECT_EQ(line, "");
  uint64_t last = 0;
  int drawn = 0;
  while (std::getline(lines, line, '\r')) {
    unsigned long long percent = 0, done = 0, total = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "saving: %llu%% (%llu/%llu sectors)", &percent, &done, &total), 3) << line;
    EXPECT_EQ(total, kThreads * kSteps);
    EXPECT_EQ(percent, done * 100 / total);
    EXPECT_GE(done, last);
    last = done;
    ++drawn;
  }
  // Without a drawn line the loop above would have checked nothing.
  EXPECT_GT(drawn, 0);
}

}  // namespace

namespace {

// A step that counts nothing still shows its line on a terminal: the
// heartbeat redraws it from a thread of its own.
TEST_F(ProgressTest, AHeartbeatDrawsTheLineOfAStepThatCountsNothing) {
  for (const char* unit : {"sectors", "files"}) {
    err.str("");
    gNow = 0;
    {
      Progress p("saving m.mp", 4, unit);
      // The line falls due by this clock, while the heartbeat wakes in real time. As the clock
      // then stands still, the next draw never falls due, and one line followed by its erasure is
      // all that is written.
      gNow = kProgressDelayNs;
      // The heartbeat draws within a few of its intervals; a loaded machine
      // gets more time. The stream is read once the heartbeat has ended.
      for (int tries = 0; tries < 50 && err.str().empty(); ++tries) {
        ProgressHeartbeat beat(p);
        std::this_thread::sleep_for(std::chrono::nanoseconds(3 * kProgressIntervalNs));
      }
    }
    const std::string line = std::string("\rsaving m.mp: 0% (0/4 ") + unit + ")";
    EXPECT_EQ(err.str().rfind(line, 0), 0u) << err.str();
    EXPECT_TRUE(err.str().ends_with(line + "\r\033[K")) << err.str();
  }
}

}  // namespace
