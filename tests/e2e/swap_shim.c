// Preloaded into a pass by the end-to-end tests, as a writer of incoming racing it would act:
// the first no-replace rename of the incoming name DW_SWAP_NAME finds, in place of the file,
// what DW_SWAP_KIND names ("fifo", or "directory" holding a symlink to DW_SWAP_SECRET), the
// file itself having been moved to DW_SWAP_ASIDE; once the rename has carried that object
// away, a new file ("taken again\n") takes the incoming name before the pass can move it back.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

static void swapIn(const char* name) {
  const char* kind = getenv("DW_SWAP_KIND");
  const char* aside = getenv("DW_SWAP_ASIDE");
  if (!aside || rename(name, aside) != 0) return;
  if (kind && strcmp(kind, "directory") == 0) {
    char link[4096];
    const char* secret = getenv("DW_SWAP_SECRET");
    mkdir(name, 0755);
    snprintf(link, sizeof link, "%s/LINK", name);
    if (secret && symlink(secret, link) != 0) return;
  } else {
    mkfifo(name, 0666);
  }
}

static void takeAgain(const char* name) {
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, "taken again\n", 12) != 12) unlink(name);
  close(fd);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  static int done;
  if (!real) *(void**)(&real) = dlsym(RTLD_NEXT, "renameat2");
  const char* name = getenv("DW_SWAP_NAME");
  if (done || !name || strcmp(from, name) != 0 || !(flags & RENAME_NOREPLACE))
    return real(fromDir, from, toDir, to, flags);
  done = 1;
  swapIn(name);
  int rc = real(fromDir, from, toDir, to, flags);
  int err = errno;
  if (rc == 0) takeAgain(name);
  errno = err;
  return rc;
}
