// The accelerometer "/dev/lis3dh_acc" and the light/proximity chip
// "/dev/ltr_558als", as their misc device drivers answer.
//
// lis3dh (DIR/sim/lis3dh/):
//   samples, sample_pos, at_end   the readings, X Y Z in counts (1024 = 1 g):
//                 the sample stream of sim/scene_samples.h (none: flat, face up)
//   info          the device information text (default "LIS3DH 3-axis accelerometer")
//   fail          names of requests that fail with EIO: enable info xyz
//   requests      written by the model: "enable N" per enable request
//   enable        the last enable value
// ltr558 (DIR/sim/ltr558/):
//   fail          light, proximity: those enable requests fail with EIO
//   requests      written by the model: "light N", "proximity N" per request
// The readings of the light/proximity chip come through its input device
// (ABS_DISTANCE 25 and ABS_MISC 40), which a test adds with devsim input.
#pragma once

#define LIS3DH_ACC_IOCTL_SET_ENABLE 0x40044d02UL
#define LIS3DH_ACC_IOCTL_READ_XYZ 0x40044d16UL  // three ints, x y z
#define LIS3DH_ACC_IOCTL_GET_INFO 0x80204dffUL  // 32-byte text
#define LTR_IOCTL_PROX_ENABLE 0x40041c03UL
#define LTR_IOCTL_LIGHT_ENABLE 0x40041c04UL

namespace sim {

inline constexpr const char kLis3dhModel[] = "lis3dh";
inline constexpr const char kLtr558Model[] = "ltr558";

}  // namespace sim
