// Work spread over forked processes, as several console servers share one
// client database: each child opens its own connections.
#ifndef ROSTER_BENCH_PROCESSES_H_
#define ROSTER_BENCH_PROCESSES_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <vector>

// `processes` children, child p merging clients p, p + processes, ... (modulo
// `clients`), `merges` of them, through `merge`; whether every merge of
// every child succeeded.
inline bool MergeInProcesses(int processes, int merges, size_t clients,
                             const std::function<bool(size_t client)>& merge) {
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      bool ok = true;
      for (int m = 0; m < merges && ok; ++m) {
        ok = merge((static_cast<size_t>(m) * processes + p) % clients);
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  bool ok = true;
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok;
}

#endif  // ROSTER_BENCH_PROCESSES_H_
