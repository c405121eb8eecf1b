# Cross build for the phone's instruction set (AArch64, glibc) on a Debian
# x86-64 machine that tools/aarch64/prepare.sh has set up:
#   - Debian's cross compiler (g++-aarch64-linux-gnu);
#   - arm64 libraries installed side by side through multiarch (tinyxml2,
#     libsodium, ocl-icd, GoogleTest, Google Benchmark);
#   - OpenCV and PoCL for arm64 unpacked into a sysroot of their own
#     (VIMORA_AARCH64_SYSROOT, <build>/sysroot by default), since they cannot
#     be installed next to their amd64 packages;
#   - qemu-user, which runs the aarch64 programs of the build and of CTest.
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# tools/aarch64/build_and_test.sh does this inside the mount namespace that
# gives the arm64 PoCL its data files and a linker for its kernels.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# GCC notes that passing some structures changed in GCC 10; everything here
# is built by one compiler.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# The sysroot is named once, by the first configure, and passed on to the
# compiler checks (whose CMAKE_BINARY_DIR is their own scratch folder).
if(NOT VIMORA_AARCH64_SYSROOT)
  set(VIMORA_AARCH64_SYSROOT "${CMAKE_BINARY_DIR}/sysroot")
endif()
set(VIMORA_AARCH64_SYSROOT "${VIMORA_AARCH64_SYSROOT}" CACHE PATH "Unpacked arm64 OpenCV and PoCL")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VIMORA_AARCH64_SYSROOT)
if(NOT EXISTS "${VIMORA_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu")
  message(FATAL_ERROR "No arm64 sysroot at ${VIMORA_AARCH64_SYSROOT}: run tools/aarch64/prepare.sh first")
endif()

# Packages are looked up in the sysroot first, then among the multiarch ones.
set(CMAKE_FIND_ROOT_PATH "${VIMORA_AARCH64_SYSROOT}" "/")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# Libraries of the sysroot: where the linker finds the dependencies of the
# sysroot's libraries, and where the emulated programs load them from.
set(VIMORA_AARCH64_LIBDIRS
  "${VIMORA_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu"
  "${VIMORA_AARCH64_SYSROOT}/lib/aarch64-linux-gnu"
  "${VIMORA_AARCH64_SYSROOT}/usr/lib")
string(REPLACE ";" ":" _vimora_libpath "${VIMORA_AARCH64_LIBDIRS}")
foreach(_kind EXE SHARED MODULE)
  set(CMAKE_${_kind}_LINKER_FLAGS_INIT "-Wl,-rpath-link,${_vimora_libpath}")
endforeach()

find_program(VIMORA_QEMU_AARCH64 qemu-aarch64 REQUIRED)
# The ICD loader reads the sysroot's vendor list, so the emulated programs
# load the arm64 PoCL; the multiarch arm64 C library stays the one in /lib.
set(CMAKE_CROSSCOMPILING_EMULATOR "${VIMORA_QEMU_AARCH64}"
  -E "LD_LIBRARY_PATH=${_vimora_libpath}"
  -E "OCL_ICD_VENDORS=${VIMORA_AARCH64_SYSROOT}/etc/OpenCL/vendors")
