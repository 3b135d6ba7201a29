# Cross build for 32-bit ARM with hardware floating point (Debian armhf,
# ARMv7) with Debian's g++-arm-linux-gnueabihf; what it shares with the
# arm64 build is in cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(SYSQUERY_CROSS_TRIPLET arm-linux-gnueabihf)
set(SYSQUERY_QEMU_USER_ARCH arm)
set(SYSQUERY_CROSS_LOADER /lib/ld-linux-armhf.so.3)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
