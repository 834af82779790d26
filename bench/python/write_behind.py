"""Writes BYTES zero bytes to PATH in 256 KiB blocks, as brcam's writers do, asking the system
every 8 MiB to start writing the last 8 MiB to the disk (sync_file_range, without waiting), then
fdatasync: the dd that writes behind as brcam does, for scripts/bench-files' synced runs."""

import ctypes
import os
import sys

BLOCK = 256 * 1024
STEP = 8 * 1024 * 1024
SYNC_FILE_RANGE_WRITE = 2


def main():
    path, total = sys.argv[1], int(sys.argv[2])
    libc = ctypes.CDLL(None, use_errno=True)
    libc.sync_file_range.argtypes = [ctypes.c_int, ctypes.c_int64, ctypes.c_int64, ctypes.c_uint]
    block = bytes(BLOCK)
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    written = handed = 0
    while written < total:
        written += os.write(descriptor, block[: min(BLOCK, total - written)])
        if written - handed >= STEP:
            libc.sync_file_range(descriptor, handed, written - handed, SYNC_FILE_RANGE_WRITE)
            handed = written
    os.fdatasync(descriptor)
    os.close(descriptor)


if __name__ == "__main__":
    main()
