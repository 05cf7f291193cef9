// Mounts of the simulated phone. A program's mount of a block node under the
// device root (DIR/dev/block/...) on a directory under it shows the medium's
// files at the mount point; nothing of the workstation is mounted.
//
// State (`devsim state mount KEY`):
//   table          the mounts, one "SOURCE TARGET FSTYPE FLAGS" line each, in
//                  device paths ("/dev/block/mmcblk1p1 /storage/sdcard0 vfat 0")
//   media/NODE/    the files of the medium in node NODE ("mmcblk1p1"), made
//                  empty at its first mount; a test puts the card's files here
//   covered/NAME/  a mount point's own directory while a medium covers it
//
// While mounted, the mount point is a symbolic link to media/NODE, so what a
// program writes under it lands on the medium; the unmount puts the directory
// back. Errors are the kernel's: ENOENT (no source or mount point), ENOTBLK
// (the source is not a node under /dev/block), ENOTDIR, ENODEV (no file system
// type), EBUSY (the medium or the mount point is mounted already), EINVAL
// (unmount or remount of a directory that is no mount point; bind and move
// mounts, which the model does not do).
#pragma once

namespace sim {

// mount(2) and umount2(2) for host paths under the device root: 0, or -1 with errno.
int mount_attach(const char* source, const char* target, const char* fstype, unsigned long flags,
                 const void* data);
int mount_detach(const char* target, int flags);

}  // namespace sim
