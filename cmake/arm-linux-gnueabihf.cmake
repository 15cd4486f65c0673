# Cross-compiles for 32-bit ARM Linux with hardware floating point, Debian's
# armhf, and runs the tests under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QUORLITH_CROSS_TRIPLET arm-linux-gnueabihf)
set(QUORLITH_CROSS_EMULATOR qemu-arm)
set(QUORLITH_DEBIAN_ARCHITECTURE armhf)  # The package's architecture.
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
