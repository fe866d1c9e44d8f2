# Cross build for 64-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-x86-64-posix).
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
# The posix flavour of the compiler is the one whose standard library has std::thread and
# std::mutex. Programs are linked statically, so they run without the compiler's DLLs beside
# them (under Wine as on a Windows PC); except with -DROMWELL_MINGW_SHARED_RUNTIME=ON, the Qt
# build: Qt's DLLs use the compiler's runtime DLLs, and a program must share that one copy of
# the C++ runtime with them (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll beside it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ROMWELL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ROMWELL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ROMWELL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ROMWELL_MINGW_TRIPLE}-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ROMWELL_MINGW_SHARED_RUNTIME)
if(NOT ROMWELL_MINGW_SHARED_RUNTIME)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()

# Headers and libraries for Windows come from the MinGW tree (and from the prefixes given in
# CMAKE_FIND_ROOT_PATH, such as a GoogleTest built with this compiler); programs run here.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ROMWELL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
