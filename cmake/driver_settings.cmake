# Compile settings shared by every piece of driver code, in the images and on the host.
set(DXE_DRIVER_COMPILE_OPTIONS
    -ffreestanding -fno-exceptions -fno-rtti -fshort-wchar -mno-red-zone
    -fno-threadsafe-statics -fno-stack-protector
    -Wall -Wextra -Werror)

include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-Wglobal-constructors DXE_HAVE_GLOBAL_CONSTRUCTORS_WARNING)
if(DXE_HAVE_GLOBAL_CONSTRUCTORS_WARNING)
  list(APPEND DXE_DRIVER_COMPILE_OPTIONS -Werror=global-constructors -Wexit-time-destructors)
endif()

# A static library of driver code with the include root at the top of the tree.
function(dxe_driver_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${DXE_DRIVER_COMPILE_OPTIONS})
endfunction()
