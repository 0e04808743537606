#pragma once
// The machine's fixed drives, Linux style: the mount points of file systems that live on
// a local block device that is not removable (no loop images, no USB sticks, no network,
// FUSE, proc, sysfs or tmpfs).
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::os {

struct MountRecord {
  unsigned major = 0;  // device of the mounted file system
  unsigned minor = 0;
  std::string root;         // the folder of the file system that is mounted
  std::string mount_point;  // escapes (\040 and friends) resolved
  std::string fs_type;
  std::string source;
};

// The records of a /proc/self/mountinfo text, in its order; malformed lines are skipped.
std::vector<MountRecord> parse_mountinfo(std::string_view text);

// Mount points of fixed block-device file systems from /proc/self/mountinfo, in its order,
// each device and root once.
std::vector<std::string> fixed_drive_mounts();

}  // namespace kestrow::os
