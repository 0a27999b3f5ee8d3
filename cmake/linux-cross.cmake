# What every Linux cross-build shares; each target's own toolchain file
# names its triple, processor, emulator and Debian architecture and then
# includes this one. Debian's cross compilers (g++-TRIPLE) build static
# executables, so the tests run under the emulator (qemu-user) with no
# target libraries, and the programs run on any system of that
# architecture.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${POSBEAM_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${POSBEAM_TARGET_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${POSBEAM_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
