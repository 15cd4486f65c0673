# What the Linux cross toolchain files share: Debian's cross compilers for
# QUORLITH_CROSS_TRIPLET, its libraries and headers only, and qemu-user
# (QUORLITH_CROSS_EMULATOR) to run the resulting programs where they are
# tests. The programs are static, so qemu needs no libraries of the target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QUORLITH_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUORLITH_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${QUORLITH_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${QUORLITH_CROSS_EMULATOR})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
