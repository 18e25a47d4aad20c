// Starts a program for a test as a child that dies with the test: fork and exec rather
// than posix_spawn, so that the child can ask the kernel to kill it when the test process
// goes, and no X server or emulator outlives a test that crashed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace testspawn {

struct Child {
  std::vector<std::string> args;
  std::vector<std::string> drop;  // the test's variables left out, by prefix ("DISPLAY=")
  std::vector<std::string> env;   // variables added ("NAME=value")
  std::string dir;                // the working directory; "" keeps the test's
  std::string out = "/dev/null";  // standard output's file (made anew)
  std::string err = "/dev/null";  // standard error's; the same path as `out` shares it
  int pass_fd = -1;               // given to the child as its descriptor 3
};

// The child's pid, or -1.
inline pid_t Spawn(const Child& c) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool keep = true;
    for (const std::string& prefix : c.drop)
      keep &= std::strncmp(*e, prefix.c_str(), prefix.size()) != 0;
    if (keep) env.push_back(*e);
  }
  env.insert(env.end(), c.env.begin(), c.env.end());
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = c.args;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = c.err == c.out ? out : open(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    if (c.pass_fd >= 0) dup2(c.pass_fd, 3);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!c.dir.empty() && chdir(c.dir.c_str()) != 0) _exit(127);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace testspawn
