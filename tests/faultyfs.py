#!/usr/bin/python3
"""A FUSE file system for the tests: mirrors a folder, and fails or stalls the sync of a file.

Usage: faultyfs.py BACKING MOUNTPOINT [--fail-fsync] [--slow-fsync SECONDS] [--stall-read NAME]

--fail-fsync   every fsync of a file fails with EIO and loses what was written to the file
               since it was opened, as a failing disk or a share at its quota reports a lost
               write: the error comes when the data is written out, not at write.
--slow-fsync   every fsync of a file takes SECONDS before it succeeds.
--stall-read   every read of the file NAME waits until the file system is unmounted (at most a
               minute), as on a share whose server stopped answering.

Prints one line per event of interest on standard output, each with the monotonic time in
seconds first: "ready", "create NAME", "open-read NAME", "release-read NAME",
"fsync-start NAME", "fsync-end NAME", "fsync-failed NAME", "rename OLD NEW", "unlink NAME",
"read-stalled NAME".
"""

import argparse
import errno
import os
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations

lock = threading.Lock()


def event(*words):
    with lock:
        print("%.6f" % time.monotonic(), *words, flush=True)


class FaultyFs(Operations):
    def __init__(self, backing, fail_fsync, slow_fsync, stall_read):
        self.backing = backing
        self.stall_read = stall_read
        self.unmounted = threading.Event()
        self.fail_fsync = fail_fsync
        self.slow_fsync = slow_fsync
        self.readers = set()

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def init(self, path):
        event("ready")

    def destroy(self, path):
        self.unmounted.set()

    def access(self, path, mode):
        if not os.access(self._path(path), mode):
            raise FuseOSError(errno.EACCES)

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._path(path), uid, gid)

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self._path(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        keys = ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink", "st_size",
                "st_uid")
        return {key: getattr(st, key) for key in keys}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def readlink(self, path):
        return os.readlink(self._path(path))

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
                "f_flag", "f_frsize", "f_namemax")
        return {key: getattr(st, key) for key in keys}

    def unlink(self, path):
        os.unlink(self._path(path))
        event("unlink", path.lstrip("/"))

    def symlink(self, target, source):
        os.symlink(source, self._path(target))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))
        event("rename", old.lstrip("/"), new.lstrip("/"))

    def link(self, target, source):
        os.link(self._path(source), self._path(target))

    def utimens(self, path, times=None):
        os.utime(self._path(path), times)

    def open(self, path, flags):
        fh = os.open(self._path(path), flags)
        if flags & os.O_ACCMODE == os.O_RDONLY:
            self.readers.add(fh)
            event("open-read", path.lstrip("/"))
        return fh

    def create(self, path, mode, fi=None):
        fh = os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
        event("create", path.lstrip("/"))
        return fh

    def read(self, path, length, offset, fh):
        if self.stall_read and path.lstrip("/") == self.stall_read:
            event("read-stalled", self.stall_read)
            self.unmounted.wait(60)
        return os.pread(fh, length, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        with open(self._path(path), "r+b") as f:
            f.truncate(length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        if fh in self.readers:
            self.readers.discard(fh)
            event("release-read", path.lstrip("/"))
        os.close(fh)
        return 0

    def fsync(self, path, datasync, fh):
        name = path.lstrip("/")
        event("fsync-start", name)
        if self.fail_fsync:
            os.ftruncate(fh, 0)
            event("fsync-failed", name)
            raise FuseOSError(errno.EIO)
        time.sleep(self.slow_fsync)
        os.fsync(fh)
        event("fsync-end", name)
        return 0

    def fsyncdir(self, path, datasync, fh):
        return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("backing")
    parser.add_argument("mountpoint")
    parser.add_argument("--fail-fsync", action="store_true")
    parser.add_argument("--slow-fsync", type=float, default=0.0)
    parser.add_argument("--stall-read", default="")
    args = parser.parse_args()
    FUSE(FaultyFs(os.path.abspath(args.backing), args.fail_fsync, args.slow_fsync, args.stall_read),
         args.mountpoint, foreground=True, nothreads=False)


if __name__ == "__main__":
    sys.exit(main())
