// Mounts of the simulated phone. A program's mount of a block node under the
// device root (DIR/dev/block/...) on a directory under it shows the medium's
// files at the mount point; nothing of the workstation is mounted.
//
// State (`devsim state mount KEY`):
//   table          the mounts, one "SOURCE TARGET FSTYPE FLAGS" line each, in
//                  device paths ("/dev/block/mmcblk1p1 /storage/sdcard0 vfat 0")
//   calls          every mount and umount a program made, with its result:
//                  "mount SOURCE TARGET FSTYPE FLAGS -> 0", "umount TARGET
//                  FLAGS -> -1 EINVAL" (paths under the root as device paths)
//   faults         media that fail, one "NODE KIND" line each: "mount" (the
//                  mount is EINVAL, as for a file system the kernel cannot
//                  read), "write" (writes into its files fail with EIO),
//                  "corrupt" (one bit of the middle byte of every write
//                  lands wrong)
//   media/NODE/    the files of the medium in node NODE ("mmcblk1p1"), made
//                  empty at its first mount; a test puts the card's files here
//   covered/NAME/  a mount point's own directory while a medium covers it
//
// The phone's "/proc/mounts" lists the mounts as the kernel does
// ("/dev/block/mmcblk1p1 /storage/sdcard0 vfat rw 0 0", after the root file
// system's line), rewritten whole at every change.
//
// While mounted, the mount point is a symbolic link to media/NODE, so what a
// program writes under it lands on the medium; the unmount puts the directory
// back. Errors are the kernel's: ENOENT (no source or mount point), ENOTBLK
// (the source is not a node under /dev/block), ENOTDIR, ENODEV (no file system
// type), EBUSY (the medium or the mount point is mounted already), EINVAL
// (unmount or remount of a directory that is no mount point; bind and move
// mounts, which the model does not do).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sim {

inline constexpr const char kMountModel[] = "mount";
inline constexpr const char kMountCalls[] = "calls";
inline constexpr const char kMountFaults[] = "faults";
inline constexpr const char kProcMounts[] = "/proc/mounts";

// mount(2) and umount2(2) for host paths under the device root: 0, or -1 with errno.
int mount_attach(const char* source, const char* target, const char* fstype, unsigned long flags,
                 const void* data);
int mount_detach(const char* target, int flags);

// Writes the phone's /proc/mounts from the table: 0 or -1.
int mount_publish();
// The mount points (device paths) where the node `source` (a device path) is mounted.
std::vector<std::string> mount_points_of(const std::string& source);

// For the preload library. A descriptor a program opened for writing: when
// its file lies on a medium with a "write" or "corrupt" fault, its writes
// fail or garble from now on.
void medium_opened(int fd, int flags);
// A write (offset -1) or positioned write into such a file: true with the
// write's result (and errno) in *result; false for any other descriptor.
bool medium_write(int fd, const void* buf, size_t n, long long offset, ssize_t* result);

}  // namespace sim
