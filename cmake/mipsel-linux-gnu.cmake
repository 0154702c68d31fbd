# Toolchain for the router: 32-bit little-endian MIPS (Debian's "mipsel", glibc), built with
# Debian's cross compiler g++-mipsel-linux-gnu and run on the build machine under qemu-mipsel.
#
#   cmake -S . -B build-mips -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake
#
# The target's own libraries (json-c, cJSON, libcrypto, GoogleTest, and the C/C++ runtime that
# qemu runs the programs with) come from Debian's mipsel packages, unpacked into a sysroot
# folder of the build by scripts/target-sysroot.sh (run from here when the folder is missing;
# TARGET_SYSROOT moves it). Programs and tests run through CMAKE_CROSSCOMPILING_EMULATOR
# (scripts/target-qemu.sh), so ctest and GoogleTest discovery work unchanged.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

get_filename_component(_target_top "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# try_compile() projects read this file again: hand them the sysroot of the main project.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARGET_SYSROOT)
if(NOT TARGET_SYSROOT)
    set(TARGET_SYSROOT "${CMAKE_BINARY_DIR}/sysroot" CACHE PATH
        "Debian mipsel libraries for the target (filled by scripts/target-sysroot.sh)")
endif()
if(NOT EXISTS "${TARGET_SYSROOT}/.sysroot-complete")
    execute_process(COMMAND "${_target_top}/scripts/target-sysroot.sh" "${TARGET_SYSROOT}"
        RESULT_VARIABLE _target_sysroot_rc)
    if(NOT _target_sysroot_rc EQUAL 0)
        message(FATAL_ERROR "scripts/target-sysroot.sh ${TARGET_SYSROOT} failed")
    endif()
endif()

# Headers and libraries of the sysroot stand where /usr/include and /usr/lib/<arch> stand on
# a native build: after the compiler's own, and found by find_package/pkg-config only there.
set(CMAKE_FIND_ROOT_PATH "${TARGET_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
foreach(_lang C CXX)
    set(CMAKE_${_lang}_FLAGS_INIT
        "-idirafter ${TARGET_SYSROOT}/usr/include/mipsel-linux-gnu -idirafter ${TARGET_SYSROOT}/usr/include")
endforeach()
set(_target_libdirs "${TARGET_SYSROOT}/usr/lib/mipsel-linux-gnu:${TARGET_SYSROOT}/lib/mipsel-linux-gnu")
foreach(_kind EXE SHARED MODULE)
    set(CMAKE_${_kind}_LINKER_FLAGS_INIT "-Wl,-rpath-link,${_target_libdirs}")
endforeach()
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${TARGET_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${TARGET_SYSROOT}/usr/lib/mipsel-linux-gnu/pkgconfig:${TARGET_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_CROSSCOMPILING_EMULATOR "${_target_top}/scripts/target-qemu.sh;${TARGET_SYSROOT}")

# The router itself: real driver paths, clock and reboot.
set(PLATFORM_TARGET ON CACHE BOOL "Build for the router itself: real driver paths, clock and reboot")
