# Cross toolchain for the driver images: clang emitting COFF for x86-64 and lld-link producing
# PE32+ EFI boot-service driver images. Nothing from a C runtime is linked.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows)
find_program(DXE_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(DXE_LLVM_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
set(CMAKE_AR ${DXE_LLVM_AR})
set(CMAKE_LINKER ${DXE_LLD_LINK})

# The compiler checks cannot link a hosted program for this target.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_LINKER> <LINK_FLAGS> /out:<TARGET> <OBJECTS> <LINK_LIBRARIES>")
set(CMAKE_C_LINK_EXECUTABLE "<CMAKE_LINKER> <LINK_FLAGS> /out:<TARGET> <OBJECTS> <LINK_LIBRARIES>")
set(CMAKE_C_FLAGS_INIT "--target=x86_64-unknown-windows")
set(CMAKE_CXX_FLAGS_INIT "--target=x86_64-unknown-windows")
set(DXE_FIRMWARE ON CACHE BOOL "Build the PE32+ driver images" FORCE)
