# Cross-compiles for 64-bit ARM Linux, Debian's arm64, and runs the tests
# under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUORLITH_CROSS_TRIPLET aarch64-linux-gnu)
set(QUORLITH_CROSS_EMULATOR qemu-aarch64)
set(QUORLITH_DEBIAN_ARCHITECTURE arm64)  # The package's architecture.
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
