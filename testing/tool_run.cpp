/*
 * Starts a program with posix_spawnp and gathers how it ended. File actions queued beforehand
 * arrange the child's descriptors, and its environment is rebuilt around ASAN_OPTIONS. The parent
 * then calls options.during and polls wait4 until the child ends or the deadline passes. Standard
 * error travels through stderr.txt in dir, read back only when the run did not time out.
 */
#include "testing/tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "testing/test_files.h"

extern char** environ;

ToolRunResult runTool(const std::string& binary, const std::vector<std::string>& args, const std::string& dir,
                      const ToolRunOptions& options) {
  std::vector<std::string> all;
  // For another user the program started is setpriv, which then executes the binary; a binary that
  // cannot be executed shows in setpriv's exit status, not in trouble.
  if (options.uid != ToolRunOptions::kSameUser)
    all = {"setpriv", "--reuid=" + std::to_string(options.uid), "--regid=" + std::to_string(options.gid),
           "--clear-groups", "--"};
  all.push_back(binary);
  all.insert(all.end(), args.begin(), args.end());
  ArgumentVector argv(std::move(all));
  const std::string errPath = dir + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.out == ToolRunOptions::kNullOutput) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  } else if (options.out == ToolRunOptions::kClosedOutput) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, options.out, STDOUT_FILENO);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order added, so closeInChild is closed only after the dup2 calls.
  if (options.input >= 0) posix_spawn_file_actions_adddup2(&actions, options.input, options.inputTarget);
  if (options.closeInChild >= 0) posix_spawn_file_actions_addclose(&actions, options.closeInChild);
  // Under AddressSanitizer freed memory waits in a quarantine of 256 MiB,
  // which would count as the run's.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The last setting of an option wins, so this one goes at the end: "detect_leaks=0" becomes
  // "detect_leaks=0:quarantine_size_mb=8".
  env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                "quarantine_size_mb=8");
  std::vector<char*> envp;
  // envp points into the strings of env, so env must not change until the spawn.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv.data()[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ToolRunResult run;
  if (spawned != 0) {
    run.trouble = "cannot start " + binary + ": " + std::strerror(spawned);
    return run;
  }
  if (options.during) options.during(pid);
  int status = 0;
  rusage usage{};
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pid_t ended = 0;
  while ((ended = ::wait4(pid, &status, WNOHANG, &usage)) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // The killed child is still waited for, so that no zombie stays behind.
      run.trouble = "the run did not end";
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // After a wait4 error status is still 0, which reads as a normal exit; comparing ended with pid
  // keeps exited false.
  run.exited = ended == pid && WIFEXITED(status);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.maxRssKiB = usage.ru_maxrss;
  run.err = readText(errPath);
  return run;
}
