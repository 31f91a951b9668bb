# Cross build for the board: ARMv7-A, hard float, with Debian's
# arm-linux-gnueabihf toolchain (package g++-arm-linux-gnueabihf).
#   cmake --preset armhf
# Programs built here run on this machine through Debian's user-mode
# emulator, which is how CTest runs the suite for the board: qemu-arm
# (package qemu-user) or qemu-arm-static (package qemu-user-static), the
# same emulator either way.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(GPS_TARGET_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${GPS_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${GPS_TARGET_TRIPLE}-g++)

# Debian's cross libraries live here; the compiler finds them by itself.
set(GPS_TARGET_ROOT /usr/${GPS_TARGET_TRIPLE})

# vfpv3-d16 is the floating-point unit every ARMv7-A hard-float board has.
set(GPS_TARGET_FLAGS "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${GPS_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${GPS_TARGET_FLAGS}")

# Libraries and headers for the board come from its root only, never from
# the host; build tools are the host's.
set(CMAKE_FIND_ROOT_PATH ${GPS_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L gives the emulator the board's dynamic loader and libraries, for the
# test programs that are not linked static. Without an emulator the
# board's tests are not built (the top CMakeLists.txt says why, or stops
# when they were asked for).
find_program(GPS_QEMU_ARM NAMES qemu-arm qemu-arm-static)
if(GPS_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GPS_QEMU_ARM} -L ${GPS_TARGET_ROOT})
endif()
