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

# The loader check: a UEFI application (subsystem 10) that loads and starts the three driver
# images under another firmware (tests/uboot). Built beside the images, in a folder of its own so
# that build/firmware/*.efi stays the product. Its entry file runs before SSE is on and is compiled
# for general registers only.
add_executable(LoaderCheck
    tests/uboot/loader_check/application_entry.cpp
    tests/uboot/loader_check/console.cpp
    tests/uboot/loader_check/loader_check.cpp
    tests/uboot/loader_check/own_dxe_services.cpp
    tests/uboot/loader_check/own_hob_list.cpp
    tests/uboot/loader_check/relocation_check.cpp
    tests/uboot/loader_check/sse_setup.cpp)
target_include_directories(LoaderCheck PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(LoaderCheck PRIVATE ${DXE_DRIVER_COMPILE_OPTIONS} ${DXE_IMAGE_COMPILE_OPTIONS})
set_source_files_properties(tests/uboot/loader_check/application_entry.cpp tests/uboot/loader_check/sse_setup.cpp
                            PROPERTIES COMPILE_OPTIONS -mgeneral-regs-only)
target_link_libraries(LoaderCheck PRIVATE dxe_support_fw)
set(loader_check_link_options ${DXE_IMAGE_LINK_OPTIONS})
list(TRANSFORM loader_check_link_options REPLACE "^/subsystem:.*" "/subsystem:efi_application")
list(TRANSFORM loader_check_link_options REPLACE "^/entry:.*" "/entry:EfiMain")
string(REPLACE ";" " " loader_check_link_flags "${loader_check_link_options}")
set_target_properties(LoaderCheck PROPERTIES LINK_FLAGS "${loader_check_link_flags}" SUFFIX ".efi"
                      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/loader-check)

# The test drivers as images (tests/drivers), in a folder of their own: build/firmware/*.efi stays
# the product.
add_executable(RuleBreakerDxe tests/drivers/rule_breaker_dxe.cpp)
target_include_directories(RuleBreakerDxe PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(RuleBreakerDxe PRIVATE ${DXE_DRIVER_COMPILE_OPTIONS} ${DXE_IMAGE_COMPILE_OPTIONS})
string(REPLACE ";" " " rule_breaker_link_flags "${DXE_IMAGE_LINK_OPTIONS}")
set_target_properties(RuleBreakerDxe PROPERTIES LINK_FLAGS "${rule_breaker_link_flags}" SUFFIX ".efi"
                      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test-drivers)

# The boot application: a small EFI application the image-mode tests boot as the board's boot
# option (tests/images/boot_option_test.cpp). General registers only, no support library.
add_executable(BootApp tests/images/boot_app/boot_app.cpp)
target_include_directories(BootApp PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(BootApp PRIVATE ${DXE_DRIVER_COMPILE_OPTIONS} ${DXE_IMAGE_COMPILE_OPTIONS} -mgeneral-regs-only)
set(boot_app_link_options ${DXE_IMAGE_LINK_OPTIONS})
list(TRANSFORM boot_app_link_options REPLACE "^/subsystem:.*" "/subsystem:efi_application")
list(TRANSFORM boot_app_link_options REPLACE "^/entry:.*" "/entry:EfiMain")
string(REPLACE ";" " " boot_app_link_flags "${boot_app_link_options}")
set_target_properties(BootApp PROPERTIES LINK_FLAGS "${boot_app_link_flags}" SUFFIX ".efi"
                      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test-apps)
