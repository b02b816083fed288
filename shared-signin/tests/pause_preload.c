/* Loaded into lock workers with LD_PRELOAD: before every removal, rename or link
 * of the lock file (or a name made from it) the process sleeps
 * VARLO_TEST_PAUSE_MS milliseconds, as a busy scheduler may pause it between
 * looking at the lock file and changing it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void maybe_pause(const char* path) {
  const char* ms = getenv("VARLO_TEST_PAUSE_MS");
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  if (!ms || strncmp(name, "device.lock", 11) != 0) return;
  long n = atol(ms);
  struct timespec t = {n / 1000, (n % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

int unlinkat(int dir_fd, const char* path, int flags) {
  static int (*real)(int, const char*, int);
  if (!real) real = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
  maybe_pause(path);
  return real(dir_fd, path, flags);
}

int unlink(const char* path) {
  static int (*real)(const char*);
  if (!real) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
  maybe_pause(path);
  return real(path);
}

int renameat(int old_dir, const char* old_path, int new_dir, const char* new_path) {
  static int (*real)(int, const char*, int, const char*);
  if (!real) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  maybe_pause(old_path);
  return real(old_dir, old_path, new_dir, new_path);
}

int linkat(int old_dir, const char* old_path, int new_dir, const char* new_path, int flags) {
  static int (*real)(int, const char*, int, const char*, int);
  if (!real) {
    real = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  }
  maybe_pause(old_path);
  return real(old_dir, old_path, new_dir, new_path, flags);
}
