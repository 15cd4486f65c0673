#!/usr/bin/python3
"""A pass-through FUSE filesystem with neither hard links nor RENAME_NOREPLACE.

It stands for the filesystems (s3fs and other libfuse2 ones) on which an
archive has no way to publish a file but a plain rename. It also refuses
unnamed temporary files, as FUSE does when the server does not offer them.

Usage: no_links_fs.py BACKING_DIRECTORY MOUNTPOINT [OPTION...]
It stays in the foreground until the mountpoint is unmounted. Options:
--change-time-from-modification: every entry reports its modification time
  as its change time when that is earlier, so that a test can make a file
  look untouched for hours, which no real filesystem lets it do;
--writes-take-nothing: every write takes 0 bytes and reports no error, as
  some broken servers do;
--reads-end-halfway: every file's reads end at half its size, which its
  attributes still give in full, as a FUSE mount does whose cached size
  lags behind the file;
--slow-reads: every read takes a twentieth of a second, as over a slow
  network, and the first one creates BACKING_DIRECTORY.reading, so that a
  test can act while a copy is under way;
--slow-writes: every write request (4 KiB at most) takes a twentieth of a
  second, as an archive on a slow network share does;
--write-seconds=SECONDS: every write request takes that long instead.
"""
import errno
import os
import sys
import time

import fuse

fuse.fuse_python_api = (0, 2)


class NoLinks(fuse.Fuse):
    def __init__(self, backing, options, *args, **kw):
        super().__init__(*args, **kw)
        self.backing = backing
        self.aged = "--change-time-from-modification" in options
        self.takes_nothing = "--writes-take-nothing" in options
        self.ends_halfway = "--reads-end-halfway" in options
        self.slow = "--slow-reads" in options
        self.write_seconds = 0.05 if "--slow-writes" in options else 0
        for option in options:
            if option.startswith("--write-seconds="):
                self.write_seconds = float(option.split("=", 1)[1])

    def _real(self, path):
        return self.backing + path

    def getattr(self, path):
        real = os.lstat(self._real(path))
        if not self.aged:
            return real
        status = fuse.Stat()
        for field in ("st_mode", "st_ino", "st_dev", "st_nlink", "st_uid", "st_gid", "st_size",
                      "st_atime", "st_mtime"):
            setattr(status, field, getattr(real, field))
        status.st_ctime = min(real.st_ctime, real.st_mtime)
        return status

    def readlink(self, path):
        return os.readlink(self._real(path))

    def readdir(self, path, offset):
        for name in [".", ".."] + os.listdir(self._real(path)):
            yield fuse.Direntry(name)

    def unlink(self, path):
        os.unlink(self._real(path))

    def rmdir(self, path):
        os.rmdir(self._real(path))

    def mkdir(self, path, mode):
        os.mkdir(self._real(path), mode)

    def symlink(self, target, path):
        os.symlink(target, self._real(path))

    def rename(self, old, new):
        # libfuse2 knows no rename flags: the kernel answers RENAME_NOREPLACE
        # with EINVAL by itself.
        os.rename(self._real(old), self._real(new))

    def link(self, target, path):
        return -errno.EPERM

    def chmod(self, path, mode):
        os.chmod(self._real(path), mode)

    def chown(self, path, user, group):
        os.chown(self._real(path), user, group)

    def truncate(self, path, length):
        os.truncate(self._real(path), length)

    def utime(self, path, times):
        os.utime(self._real(path), times)

    def access(self, path, mode):
        if not os.access(self._real(path), mode):
            return -errno.EACCES

    def statfs(self):
        return os.statvfs(self.backing)

    def create(self, path, flags, mode):
        os.close(os.open(self._real(path), flags, mode))

    def open(self, path, flags):
        os.close(os.open(self._real(path), flags & ~(os.O_CREAT | os.O_EXCL | os.O_TRUNC)))

    def _at(self, path, flags, operation):
        # Each call opens the backing file anew: the server keeps no state.
        fd = os.open(self._real(path), flags)
        try:
            return operation(fd)
        finally:
            os.close(fd)

    def read(self, path, size, offset):
        if self.slow:
            open(self.backing + ".reading", "a").close()
            time.sleep(0.05)
        if self.ends_halfway:
            end = os.stat(self._real(path)).st_size // 2
            size = max(0, min(size, end - offset))
        return self._at(path, os.O_RDONLY, lambda fd: os.pread(fd, size, offset))

    def write(self, path, data, offset):
        if self.takes_nothing:
            return 0
        if self.write_seconds:
            time.sleep(self.write_seconds)
        return self._at(path, os.O_WRONLY, lambda fd: os.pwrite(fd, data, offset))

    def fsync(self, path, datasync):
        pass


def main():
    backing, mountpoint = sys.argv[1], sys.argv[2]
    server = NoLinks(os.path.realpath(backing), sys.argv[3:], version="%prog",
                     dash_s_do="setsingle")
    server.multithreaded = False
    server.parse([mountpoint, "-f", "-o", "default_permissions"], errex=1)
    server.main()


if __name__ == "__main__":
    main()
