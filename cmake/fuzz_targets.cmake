# libFuzzer targets for the places where outside input enters driver code. Built with the host
# build whenever the compiler can link a libFuzzer program (clang with its compiler runtime), and
# run by ctest over their seed corpus plus a bounded number of fresh inputs.
#
# The sanitizers stay off the regular libraries: the targets link copies of their own, built once
# and shared by every target. Driver code gets coverage instrumentation so that the fuzzer steers
# through it; the emulated platform gets only the address and undefined-behaviour checks.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
check_cxx_source_compiles(
  "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
  DXE_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT DXE_HAVE_LIBFUZZER)
  message(STATUS "fuzz targets: not built (the compiler does not accept -fsanitize=fuzzer)")
  return()
endif()

set(DXE_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(DXE_FUZZ_DRIVER_FLAGS -fsanitize=fuzzer-no-link ${DXE_FUZZ_SANITIZERS})

# A sanitized copy of a driver library (same sources, same driver settings).
function(dxe_fuzz_driver_library name)
  dxe_driver_library(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${DXE_FUZZ_DRIVER_FLAGS})
endfunction()
dxe_fuzz_driver_library(fuzz_dxe_support ${DXE_SUPPORT_SOURCES})
dxe_fuzz_driver_library(fuzz_board_platform ${BOARD_PLATFORM_SOURCES})
dxe_fuzz_driver_library(fuzz_image_security ${IMAGE_SECURITY_SOURCES})
dxe_fuzz_driver_library(fuzz_kavrel_boot ${KAVREL_BOOT_SOURCES})
target_link_libraries(fuzz_board_platform PUBLIC fuzz_dxe_support)
target_link_libraries(fuzz_image_security PUBLIC fuzz_dxe_support)
target_link_libraries(fuzz_kavrel_boot PUBLIC fuzz_dxe_support)
target_compile_definitions(fuzz_board_platform PRIVATE DXE_DRIVER_SYMBOL_PREFIX=BoardPlatformDxe_)
target_compile_definitions(fuzz_image_security PRIVATE DXE_DRIVER_SYMBOL_PREFIX=ImageSecurityDxe_)
target_compile_definitions(fuzz_kavrel_boot PRIVATE DXE_DRIVER_SYMBOL_PREFIX=KavrelBootDxe_)

# A sanitized copy of the part of the emulated platform the targets use (the firmware core, the
# machine, the SMBIOS component and what these reach: the boot timeline's names, the PCD
# database, the report's text helpers), over the sanitized support library. The boards and the
# other components are left out: the targets call driver code directly, and building the whole
# platform a second time would double its cost. A link error here names the file to add.
file(GLOB DXE_FUZZ_PLATFORM_SOURCES CONFIGURE_DEPENDS platform/core/*.cpp platform/machine/*.cpp
     platform/boot/*.cpp platform/pe_runtime/*.cpp)
list(APPEND DXE_FUZZ_PLATFORM_SOURCES platform/services/smbios_service.cpp platform/services/pcd_database.cpp
     platform/services/acpi_table_service.cpp platform/services/adapter_information.cpp
     platform/services/device_path_builder.cpp platform/services/image_loads.cpp
     platform/services/device_admission_service.cpp
     platform/services/signature_service.cpp
     platform/report/text_format.cpp platform/report/guid_names.cpp platform/report/status_text.cpp
     platform/report/log_kinds.cpp)
add_library(fuzz_dxe_platform STATIC ${DXE_FUZZ_PLATFORM_SOURCES})
target_include_directories(fuzz_dxe_platform PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(fuzz_dxe_platform PRIVATE -Wall -Wextra ${DXE_FUZZ_SANITIZERS})
target_compile_definitions(fuzz_dxe_platform PRIVATE DXE_MODULE_DIR="${DXE_MODULE_DIR}")
target_link_libraries(fuzz_dxe_platform PUBLIC fuzz_dxe_support OpenSSL::Crypto nlohmann_json::nlohmann_json
                      ${CMAKE_DL_LIBS} PkgConfig::UNICORN PkgConfig::CAPSTONE)

# One program per target: fuzz/<name>_fuzz.cpp with its seed corpus in fuzz/corpus/<name>/. The
# ctest entry runs every seed, then a fixed number of fresh inputs from a fixed random seed. The
# seeds are passed as files, not as a corpus directory, so the inputs the run finds stay in
# memory and the committed corpus is never written; a crashing input is saved in the build tree.
set(DXE_FUZZ_RUNS 20000 CACHE STRING "Fresh inputs each fuzz test runs after its seed corpus")
function(dxe_fuzz_target name)
  set(program fuzz_${name})
  add_executable(${program} fuzz/${name}_fuzz.cpp)
  target_compile_options(${program} PRIVATE -Wall -Wextra -fsanitize=fuzzer ${DXE_FUZZ_SANITIZERS})
  target_link_options(${program} PRIVATE -fsanitize=fuzzer ${DXE_FUZZ_SANITIZERS})
  target_link_libraries(${program} PRIVATE ${ARGN} fuzz_dxe_platform)
  target_compile_definitions(${program} PRIVATE DXE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  file(GLOB seeds CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}/*)
  if(NOT seeds)
    message(FATAL_ERROR "fuzz target ${name} has no seed corpus in fuzz/corpus/${name}/")
  endif()
  list(JOIN seeds "," seedList)
  add_test(NAME fuzz_${name}
           COMMAND ${program} -runs=${DXE_FUZZ_RUNS} -max_len=4096 -seed=1 -timeout=10
                   -artifact_prefix=${PROJECT_BINARY_DIR}/fuzz-${name}- -seed_inputs=${seedList})
  # No symbolizer child under ctest: one that outlives its fuzzer is left to a process reaper that
  # containers often lack. A crash still names its input, saved in the build tree; running the
  # program on that file by hand gives the symbolized report.
  set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 300 LABELS fuzz
                       ENVIRONMENT "ASAN_OPTIONS=symbolize=0;UBSAN_OPTIONS=symbolize=0;LSAN_OPTIONS=symbolize=0")
endfunction()

dxe_fuzz_target(device_path fuzz_dxe_support)
dxe_fuzz_target(print_engine fuzz_dxe_support)
dxe_fuzz_target(hob_list fuzz_board_platform fuzz_image_security)
dxe_fuzz_target(load_option fuzz_kavrel_boot)
dxe_fuzz_target(trace_decoder fuzz_dxe_support)
dxe_fuzz_target(mtrr fuzz_board_platform)
dxe_fuzz_target(phat_table fuzz_board_platform)
dxe_fuzz_target(phat_sources fuzz_board_platform)
dxe_fuzz_target(pe_image fuzz_image_security)
dxe_fuzz_target(signature_list fuzz_image_security)
dxe_fuzz_target(pe_loader)
