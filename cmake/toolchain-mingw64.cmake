# Cross build for Windows x86-64 with MinGW-w64. The posix-threads flavour of the compilers is
# required: GCC 12's default win32-threads flavour has no std::thread or std::mutex.
# Test executables run under Wine through tools/ci/wine-run (CMake's cross-compiling emulator).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_gl_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_gl_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_gl_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_gl_triple}-windres)
set(CMAKE_AR ${_gl_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_gl_triple}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_gl_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12's libstdc++ builds std::binary_semaphore (what std::stop_callback waits on while a stop
# request runs its callback on another thread) on a portable atomic wait when the target has no
# futex, and that wait can miss its wake-up and sleep for ever: a thread stopping a sleeper then
# never gets it back. Windows builds take the POSIX semaphore of winpthreads instead.
set(CMAKE_CXX_FLAGS_INIT "-D_GLIBCXX_USE_POSIX_SEMAPHORE=1")

# One self-contained .exe per program: no libstdc++/libgcc/winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

get_filename_component(_gl_wine_run "${CMAKE_CURRENT_LIST_DIR}/../tools/ci/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_gl_wine_run}")
