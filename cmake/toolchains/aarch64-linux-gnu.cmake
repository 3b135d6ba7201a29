# Cross build for 64-bit ARM (Debian arm64) with Debian's
# g++-aarch64-linux-gnu; what it shares with the armhf build is in
# cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SYSQUERY_CROSS_TRIPLET aarch64-linux-gnu)
set(SYSQUERY_QEMU_USER_ARCH aarch64)
set(SYSQUERY_CROSS_LOADER /lib/ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
