// The limit of what a rename-mode pass must do: every file of a directory read once with plain
// 256 KiB read() calls, then moved into another directory with one rename() each.
//   pass_limit FROM TO   prints "read <s>", "rename <s>" and "total <s>" (wall seconds)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 256 * 1024;

[[noreturn]] void fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

std::vector<std::string> listFiles(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) fail("opendir " + dir);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (e->d_type == DT_REG) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

void readWhole(const std::string& path, void* buffer) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) fail("open " + path);
  ssize_t n;
  while ((n = ::read(fd, buffer, kBlock)) > 0) {
  }
  if (n < 0) fail("read " + path);
  ::close(fd);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pass_limit FROM TO\n");
    return 2;
  }
  std::string from = argv[1], to = argv[2];
  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> names = listFiles(from);
  // Page-aligned: the kernel's copy into a misaligned buffer is several times slower here.
  void* buffer = std::aligned_alloc(4096, kBlock);
  for (const std::string& name : names) readWhole(from + "/" + name, buffer);
  double readSeconds = secondsSince(start);
  auto renameStart = std::chrono::steady_clock::now();
  for (const std::string& name : names)
    if (::rename((from + "/" + name).c_str(), (to + "/" + name).c_str()) != 0)
      fail("rename " + name);
  double renameSeconds = secondsSince(renameStart);
  std::printf("read %.3f\nrename %.3f\ntotal %.3f\n", readSeconds, renameSeconds,
              secondsSince(start));
  return 0;
}
