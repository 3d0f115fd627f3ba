# libFuzzer targets for the places where outside input enters driver code. Built with the host
# build whenever the compiler can link a libFuzzer program (clang with its compiler runtime), and
# run by ctest over their seed corpus (and, when asked, a bounded number of fresh inputs).
#
# The sanitizers stay off the regular libraries: the targets link copies of their own, built once
# and shared by every target. The code a target tests gets coverage instrumentation so that the
# fuzzer steers through it: all driver code, and the two parts of the emulated platform that are
# targets themselves (the image loader and the trace decoder). Without it the fuzzer has no
# feedback and mutates blindly. The rest of the platform, the machine and core the driver code
# runs on, gets only the address and undefined-behaviour checks: instrumenting it as well makes
# every input several times slower and steers the fuzzer through the emulator instead.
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
     platform/services/device_path_builder.cpp platform/services/image_security_check.cpp
     platform/services/device_admission_service.cpp
     platform/services/signature_service.cpp
     platform/text/text_format.cpp platform/text/guid_names.cpp platform/text/status_text.cpp
     platform/boot/log_kinds.cpp platform/boot/call_site.cpp)
set(DXE_FUZZ_PLATFORM_TARGETS platform/pe_runtime/pe_image.cpp platform/machine/trace_decoder.cpp)
list(TRANSFORM DXE_FUZZ_PLATFORM_TARGETS PREPEND ${PROJECT_SOURCE_DIR}/)
list(REMOVE_ITEM DXE_FUZZ_PLATFORM_SOURCES ${DXE_FUZZ_PLATFORM_TARGETS})
add_library(fuzz_dxe_platform_targets OBJECT ${DXE_FUZZ_PLATFORM_TARGETS})
target_include_directories(fuzz_dxe_platform_targets PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(fuzz_dxe_platform_targets PRIVATE -Wall -Wextra -fsanitize=fuzzer-no-link ${DXE_FUZZ_SANITIZERS})
add_library(fuzz_dxe_platform STATIC ${DXE_FUZZ_PLATFORM_SOURCES} $<TARGET_OBJECTS:fuzz_dxe_platform_targets>)
target_include_directories(fuzz_dxe_platform PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(fuzz_dxe_platform PRIVATE -Wall -Wextra ${DXE_FUZZ_SANITIZERS})
target_compile_definitions(fuzz_dxe_platform PRIVATE DXE_MODULE_DIR="${DXE_MODULE_DIR}")
target_link_libraries(fuzz_dxe_platform PUBLIC fuzz_dxe_support OpenSSL::Crypto nlohmann_json::nlohmann_json
                      ${CMAKE_DL_LIBS})
target_include_directories(fuzz_dxe_platform PRIVATE ${UNICORN_INCLUDE_DIRS} ${CAPSTONE_INCLUDE_DIRS})

# One program per target: fuzz/<name>_fuzz.cpp with its seed corpus in fuzz/corpus/<name>/. The
# ctest entry runs every seed and stops there: the suite checks that no seed fails; finding new
# inputs is a campaign's work, not the suite's. DXE_FUZZ_TOTAL_RUNS above the number of seeds adds
# fresh inputs up to that many runs in all, from a fixed random seed. The seeds are passed as
# files, not as a corpus directory, so the inputs the run finds stay in memory and the committed
# corpus is never written; a crashing input is saved in the build tree.
#
# A second entry, fuzz_coverage_<name>, checks that the target sees the code it tests: its seeds
# must reach at least GROWTH edges more than an empty input does (cmake/fuzz_coverage_check.cmake).
# GROWTH is about four fifths of what the seeds reach with every library instrumented, and well
# above what the target's own code gives when a library is not.
set(DXE_FUZZ_TOTAL_RUNS 0 CACHE STRING "Inputs each fuzz test runs in all, its seeds first (0: the seeds only)")
file(WRITE ${PROJECT_BINARY_DIR}/fuzz-empty-input "")
function(dxe_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 FUZZ "" "GROWTH" "")
  set(program fuzz_${name})
  add_executable(${program} fuzz/${name}_fuzz.cpp)
  target_compile_options(${program} PRIVATE -Wall -Wextra -fsanitize=fuzzer ${DXE_FUZZ_SANITIZERS})
  target_link_options(${program} PRIVATE -fsanitize=fuzzer ${DXE_FUZZ_SANITIZERS})
  target_link_libraries(${program} PRIVATE ${FUZZ_UNPARSED_ARGUMENTS} fuzz_dxe_platform)
  target_compile_definitions(${program} PRIVATE DXE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  file(GLOB seeds CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}/*)
  if(NOT seeds)
    message(FATAL_ERROR "fuzz target ${name} has no seed corpus in fuzz/corpus/${name}/")
  endif()
  list(JOIN seeds "," seedList)
  add_test(NAME fuzz_${name}
           COMMAND ${program} -runs=${DXE_FUZZ_TOTAL_RUNS} -max_len=4096 -seed=1 -timeout=10
                   -artifact_prefix=${PROJECT_BINARY_DIR}/fuzz-${name}- -seed_inputs=${seedList})
  # No symbolizer child under ctest: one that outlives its fuzzer is left to a process reaper that
  # containers often lack. A crash still names its input, saved in the build tree; running the
  # program on that file by hand gives the symbolized report.
  set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 300 LABELS fuzz
                       ENVIRONMENT "ASAN_OPTIONS=symbolize=0;UBSAN_OPTIONS=symbolize=0;LSAN_OPTIONS=symbolize=0")
  if(NOT FUZZ_GROWTH)
    message(FATAL_ERROR "fuzz target ${name} names no GROWTH for its coverage test")
  endif()
  add_test(NAME fuzz_coverage_${name}
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DSEEDS=${seedList}
                   -DEMPTY=${PROJECT_BINARY_DIR}/fuzz-empty-input -DGROWTH=${FUZZ_GROWTH}
                   -P ${PROJECT_SOURCE_DIR}/cmake/fuzz_coverage_check.cmake)
  set_tests_properties(fuzz_coverage_${name} PROPERTIES TIMEOUT 120 LABELS fuzz
                       ENVIRONMENT "ASAN_OPTIONS=symbolize=0;UBSAN_OPTIONS=symbolize=0;LSAN_OPTIONS=symbolize=0")
endfunction()

dxe_fuzz_target(device_path fuzz_dxe_support GROWTH 190)
dxe_fuzz_target(print_engine fuzz_dxe_support GROWTH 230)
dxe_fuzz_target(hob_list fuzz_board_platform fuzz_image_security GROWTH 90)
dxe_fuzz_target(load_option fuzz_kavrel_boot GROWTH 150)
dxe_fuzz_target(trace_decoder fuzz_dxe_support GROWTH 200)
dxe_fuzz_target(mtrr fuzz_board_platform GROWTH 245)
dxe_fuzz_target(phat_table fuzz_board_platform GROWTH 85)
dxe_fuzz_target(phat_sources fuzz_board_platform GROWTH 120)
dxe_fuzz_target(pe_image fuzz_image_security GROWTH 165)
dxe_fuzz_target(signature_list fuzz_image_security GROWTH 60)
dxe_fuzz_target(pe_loader GROWTH 50)

# ClusterFuzzLite's build script (.clusterfuzzlite/build.sh), run as its compile step would run it
# but without docker, in a build tree of its own: every target must come out with its seeds.
add_test(NAME clusterfuzzlite_build
         COMMAND ${PROJECT_SOURCE_DIR}/tests/clusterfuzzlite/build_locally.sh ${PROJECT_SOURCE_DIR}
                 ${PROJECT_BINARY_DIR}/cflite)
# It builds with up to six jobs of its own: alone, so that the suite stays within its share.
set_tests_properties(clusterfuzzlite_build PROPERTIES TIMEOUT 1200 LABELS fuzz SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
