# Cross-builds for 64-bit Windows with Debian's mingw-w64 compilers, posix thread
# model (g++-mingw-w64-x86-64-posix: std::thread and the rest of the C++ thread
# support need it). The executables are fully static, so they need no DLL beside
# them: libstdc++, libgcc and winpthread are linked in.
#
# PLOVA_WINDOWS_DEPS (a cache entry or an environment variable) names the prefix
# where scripts/bootstrap-windows installed the libraries it built for the target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PLOVA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PLOVA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PLOVA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PLOVA_MINGW_TRIPLE}-windres)

if(NOT PLOVA_WINDOWS_DEPS AND DEFINED ENV{PLOVA_WINDOWS_DEPS})
  set(PLOVA_WINDOWS_DEPS "$ENV{PLOVA_WINDOWS_DEPS}")
endif()
# Checks that CMake compiles while configuring run with this file again; hand it on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PLOVA_WINDOWS_DEPS)

# Libraries and headers come from the target's trees only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${PLOVA_MINGW_TRIPLE})
if(PLOVA_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${PLOVA_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${PLOVA_MINGW_TRIPLE}/lib/pkgconfig")
if(PLOVA_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${PLOVA_WINDOWS_DEPS}/lib/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
endif()

# mingw ships zlib both static and as a DLL import library: take the static one.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs built here run under Wine.
find_program(PLOVA_WINE NAMES wine)
if(PLOVA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PLOVA_WINE})
endif()
