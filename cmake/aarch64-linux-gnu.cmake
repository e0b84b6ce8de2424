# Cross-compiles for arm64 with Debian's cross toolchain (g++-aarch64-linux-gnu)
# and the arm64 libraries of a multiarch system; scripts/setup --cross arm64
# installs both. The tests run the arm64 executables under qemu-user, which the
# kernel must know as their interpreter (binfmt_misc), because the CLI and
# interop tests start the binary themselves.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
find_program(TESS_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(TESS_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESS_QEMU_AARCH64})
endif()
