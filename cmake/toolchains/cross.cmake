# What the two ARM toolchain files share: Debian's cross compiler for
# SYSQUERY_CROSS_TRIPLET, the target's libraries and headers looked up in
# its sysroot only, the build machine's programs used as they are, and
# qemu-user, where it is installed, to run what the build made for the
# target (gtest's test discovery, CTest).
#   cmake -S . -B build-arm64 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${SYSQUERY_CROSS_TRIPLET}-g++)
set(CMAKE_C_COMPILER ${SYSQUERY_CROSS_TRIPLET}-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE ${SYSQUERY_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${SYSQUERY_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(sysquery_qemu_user qemu-${SYSQUERY_QEMU_USER_ARCH}-static
             qemu-${SYSQUERY_QEMU_USER_ARCH})
# With the target's loader installed as a multiarch package, qemu-user
# finds the libraries where the kernel's binfmt hand-off finds them too;
# its -L prefix, needed only without, makes every path a program opens a
# lookup in the prefix first (a test scanning /proc then spins for
# minutes).
if(sysquery_qemu_user AND EXISTS ${SYSQUERY_CROSS_LOADER})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${sysquery_qemu_user})
elseif(sysquery_qemu_user)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${sysquery_qemu_user} -L /usr/${SYSQUERY_CROSS_TRIPLET})
endif()
