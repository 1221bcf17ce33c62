// Benchmarks measure each case in a child process of their own, so that the
// thread count is fixed before the library's first use (ZELK_NUM_THREADS)
// and the peak memory is the case's own. This runs the program again, with
// no shell, and captures what the child prints.
#pragma once
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace zelk_bench {

struct ChildRun {
  bool ok = false;          // started and exited with status 0
  std::string output;       // its standard output
  long peak_rss_kb = 0;     // its peak resident memory
};

// Runs this program with the given arguments (args[0] is the name it sees)
// and ZELK_NUM_THREADS=threads in an otherwise unchanged environment.
inline ChildRun run_self(const std::vector<std::string>& args, const std::string& threads) {
  ChildRun run;
  std::vector<std::string> env_store;
  for (char** p = environ; *p; ++p) {
    if (std::strncmp(*p, "ZELK_NUM_THREADS=", 17) != 0) env_store.emplace_back(*p);
  }
  env_store.push_back("ZELK_NUM_THREADS=" + threads);
  std::vector<char*> envp;
  for (std::string& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_store = args;
  std::vector<char*> argv;
  for (std::string& s : arg_store) argv.push_back(s.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("pipe");
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start a measurement: %s\n", std::strerror(rc));
    close(fds[0]);
    return run;
  }
  char buf[4096];
  for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) != 0;) {
    if (got < 0) break;
    run.output.append(buf, static_cast<size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) < 0) return run;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peak_rss_kb = usage.ru_maxrss;
  return run;
}

}  // namespace zelk_bench
