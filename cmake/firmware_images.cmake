# The product: three PE32+ boot-service driver images (subsystem 11), relocatable, without
# imports. The support library and the x64 hardware seam are linked into each.

# The generic target system leaves header dependencies untracked, so a changed header would leave
# stale objects in an image: have the compiler write them as it does for the host.
foreach(lang C CXX)
  set(CMAKE_DEPFILE_FLAGS_${lang} "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
  set(CMAKE_${lang}_DEPFILE_FORMAT gcc)
  set(CMAKE_NINJA_DEPTYPE_${lang} gcc)
endforeach()
dxe_driver_library(dxe_support_fw ${DXE_SUPPORT_SOURCES} ${DXE_SUPPORT_X64_SOURCES})
# Large stack frames must not call a stack probe helper that no runtime provides.
set(DXE_IMAGE_COMPILE_OPTIONS --target=x86_64-unknown-windows -Os -mno-stack-arg-probe -DDXE_FIRMWARE_IMAGE)

# Sections stay 4 KiB apart in memory (the linker's default), so that a core that applies memory
# protection can make code read-only and executable and data non-executable page by page; .text,
# .rdata and .data stay separate for the same reason. In the file they are 32 bytes apart instead
# of 512: a loader copies each section from its file offset to its address, 512-byte sectors mean
# nothing to an image read from a firmware volume, and 32 is the file alignment DXE images
# commonly have. The padding this saves is about a sixth of the provisioning driver's file.
set(DXE_IMAGE_LINK_OPTIONS
    /subsystem:efi_boot_service_driver /entry:EntryPoint /nodefaultlib /dynamicbase
    /machine:x64 /debug:none /opt:ref /filealign:32)

function(dxe_driver_image name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${DXE_DRIVER_COMPILE_OPTIONS} ${DXE_IMAGE_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE dxe_support_fw)
  # The linker map beside each image names the function at an offset (crash reports of the
  # image runtime) and where each function starts (its instruction scan).
  string(REPLACE ";" " " link_flags "${DXE_IMAGE_LINK_OPTIONS} /map:${PROJECT_BINARY_DIR}/${name}.map")
  set_target_properties(${name} PROPERTIES LINK_FLAGS "${link_flags}" SUFFIX ".efi")
endfunction()
target_compile_options(dxe_support_fw PRIVATE ${DXE_IMAGE_COMPILE_OPTIONS})

dxe_driver_image(BoardPlatformDxe ${BOARD_PLATFORM_SOURCES})
dxe_driver_image(ImageSecurityDxe ${IMAGE_SECURITY_SOURCES})
dxe_driver_image(KavrelBootDxe ${KAVREL_BOOT_SOURCES})
