/* Test support: a stand-in for a drive that stalls. Loaded into the server
 * under test with LD_PRELOAD, it holds every rename whose new name (its last
 * component) matches the shell pattern in KVTEST_STALL_RENAME_PATTERN, for
 * KVTEST_STALL_RENAME_MS milliseconds at most, then lets it go through.
 *
 * With KVTEST_STALL_RENAME_GATE naming a folder, a held rename first makes
 * the file <gate>/<name>.held (so a test knows the write reached the drive),
 * and ends its hold early once <gate>/<name>.go exists (so a test chooses the
 * moment the drive comes back). Every other rename passes untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long long monotonic_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void hold_if_asked(const char* newpath) {
  const char* pattern = getenv("KVTEST_STALL_RENAME_PATTERN");
  if (pattern == NULL || *pattern == '\0' || newpath == NULL) return;
  const char* slash = strrchr(newpath, '/');
  const char* name = slash ? slash + 1 : newpath;
  if (fnmatch(pattern, name, 0) != 0) return;
  const char* ms_text = getenv("KVTEST_STALL_RENAME_MS");
  const long long hold = ms_text ? atoll(ms_text) : 0;
  const char* gate = getenv("KVTEST_STALL_RENAME_GATE");
  char go[PATH_MAX] = "";
  if (gate != NULL && *gate != '\0') {
    char held[PATH_MAX];
    snprintf(held, sizeof held, "%s/%s.held", gate, name);
    snprintf(go, sizeof go, "%s/%s.go", gate, name);
    const int saved = errno;
    const int fd = open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    errno = saved;
  }
  const long long until = monotonic_ms() + hold;
  while (monotonic_ms() < until) {
    if (go[0] != '\0' && access(go, F_OK) == 0) break;
    const struct timespec step = {0, 1000000};
    nanosleep(&step, NULL);
  }
}

int rename(const char* oldpath, const char* newpath) {
  static int (*real)(const char*, const char*);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "rename");
  hold_if_asked(newpath);
  return real(oldpath, newpath);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  static int (*real)(int, const char*, int, const char*);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "renameat");
  hold_if_asked(newpath);
  return real(olddirfd, oldpath, newdirfd, newpath);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "renameat2");
  hold_if_asked(newpath);
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}
