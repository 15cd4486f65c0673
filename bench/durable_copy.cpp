// The durable-copy floor: the least that any durable copy must do. It copies
// SOURCE to DESTINATION (which must not exist) in the kernel, flushes the new
// file, then flushes its directory. No checks, no temporary file, no report.
//
// Usage: durable_copy SOURCE DESTINATION DIRECTORY
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int source = open(argv[1], O_RDONLY | O_CLOEXEC);
  const int target = open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (source < 0 || target < 0) return 1;
  struct stat entry;
  if (fstat(source, &entry) != 0) return 1;
  for (off_t left = entry.st_size; left > 0;) {
    const ssize_t moved = copy_file_range(source, nullptr, target, nullptr, left, 0);
    if (moved <= 0) return 1;
    left -= moved;
  }
  if (fsync(target) != 0) return 1;
  const int directory = open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return directory >= 0 && fsync(directory) == 0 ? 0 : 1;
}
