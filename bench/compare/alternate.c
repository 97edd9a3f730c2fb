/* Runs two or more commands in turn, A B C A B C ..., and prints for each the median CPU time
 * (user + system, from wait4's accounting of the finished process) and the median count of page
 * faults, and for each command after the first the median of its ratio to the first, run by run.
 * Taking the commands in turn makes a drift in the machine's speed fall on all of them alike.
 *
 * Usage: alternate RUNS WARMUP 'CMD A' 'CMD B' ...
 *   Each command is one string split at blanks (no shell, no quoting); leading NAME=VALUE words
 *   are added to that command's environment. Standard output and error go to /dev/null.
 * Prints one line a command: "median_cpu_ms median_faults ratio_to_first" (the first's ratio 1).
 * The commands start with the standard streams only, as from a terminal, not with whatever
 * descriptors the program that started this one left open.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

enum { kMaxCommands = 16, kMaxWords = 64 };

typedef struct {
  char **argv, **envp;
} Command;

static Command split(char *s) {
  Command c = {calloc(kMaxWords + 1, sizeof(char *)), NULL};
  size_t inherited = 0;
  while (environ[inherited]) inherited++;
  c.envp = calloc(inherited + kMaxWords + 1, sizeof(char *));
  int n = 0, e = 0;
  for (char *w = strtok(s, " "); w && n < kMaxWords; w = strtok(NULL, " ")) {
    if (n == 0 && strchr(w, '=') && w[0] != '/' && w[0] != '.')
      c.envp[e++] = w;
    else
      c.argv[n++] = w;
  }
  for (size_t i = 0; i < inherited; i++) c.envp[e++] = environ[i];
  return c;
}

/* One run of argv: CPU milliseconds and page faults of the child alone. */
static int run_once(const Command *c, double *ms, double *faults) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, c->argv[0], &fa, NULL, c->argv, c->envp) != 0) return -1;
  posix_spawn_file_actions_destroy(&fa);
  int status;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) return -1;
  *ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
        (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  *faults = (double)(ru.ru_minflt + ru.ru_majflt);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double median(double *v, int n) {
  qsort(v, (size_t)n, sizeof *v, by_value);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char **argv) {
  if (argc < 4 || argc - 3 > kMaxCommands) {
    fprintf(stderr, "usage: alternate RUNS WARMUP 'CMD A' ['CMD B' ...]\n");
    return 2;
  }
  const int runs = atoi(argv[1]), warmup = atoi(argv[2]), k = argc - 3;
  if (runs < 1) return 2;
  close_range(3, ~0U, 0);
  Command cmd[kMaxCommands];
  double *ms[kMaxCommands], *faults[kMaxCommands], *ratio[kMaxCommands];
  for (int c = 0; c < k; c++) {
    cmd[c] = split(argv[3 + c]);
    ms[c] = calloc((size_t)runs, sizeof(double));
    faults[c] = calloc((size_t)runs, sizeof(double));
    ratio[c] = calloc((size_t)runs, sizeof(double));
  }
  for (int r = -warmup; r < runs; r++) {
    for (int c = 0; c < k; c++) {
      double t, f;
      if (run_once(&cmd[c], &t, &f) < 0) {
        fprintf(stderr, "alternate: cannot run %s\n", cmd[c].argv[0]);
        return 1;
      }
      if (r < 0) continue;
      ms[c][r] = t;
      faults[c][r] = f;
      ratio[c][r] = ms[0][r] > 0 ? t / ms[0][r] : 0;
    }
  }
  for (int c = 0; c < k; c++) {
    const double r = median(ratio[c], runs);
    printf("%.3f %.0f %.3f\n", median(ms[c], runs), median(faults[c], runs), r);
  }
  return 0;
}
