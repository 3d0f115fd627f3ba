# Host build: the drivers as static libraries (for tests that reach their internals) and as
# loadable modules (for the simulator and the boot scenarios), the emulated platform, the
# simulator, tests, benchmarks and fuzz targets.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# Host code builds without warnings, as the images do: a new warning stops the build.
add_compile_options(-Werror)
enable_testing()

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
# The image runtime: a CPU emulator for the shipped images and a decoder for their code. Only
# their headers are used at build time: the runtime opens both libraries when it first starts
# (platform/pe_runtime/emulator_library.h), so that a boot of the modules never maps them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED unicorn)
pkg_check_modules(CAPSTONE REQUIRED capstone)
# The emulated TPM is the TCG reference implementation of TPM 2.0, run in process.
pkg_check_modules(LIBTPMS REQUIRED IMPORTED_TARGET libtpms)
# The scenario tests read the report's SVG and HTML with an XML parser we did not write, and
# browser screenshots with zlib.
find_package(LibXml2 REQUIRED)
find_package(ZLIB REQUIRED)
# Board description files are TOML (toml++); bootsim's command line is CLI11.
find_package(tomlplusplus REQUIRED)
find_package(CLI11 REQUIRED)

dxe_driver_library(dxe_support ${DXE_SUPPORT_SOURCES})
dxe_driver_library(board_platform ${BOARD_PLATFORM_SOURCES})
dxe_driver_library(image_security ${IMAGE_SECURITY_SOURCES})
dxe_driver_library(kavrel_boot ${KAVREL_BOOT_SOURCES})
# Each driver's entry symbols carry its name in the host libraries (see support/frame/entry_point.h).
set(DXE_SYMBOL_PREFIX_board_platform BoardPlatformDxe_)
set(DXE_SYMBOL_PREFIX_image_security ImageSecurityDxe_)
set(DXE_SYMBOL_PREFIX_kavrel_boot KavrelBootDxe_)
foreach(library board_platform image_security kavrel_boot)
  target_compile_definitions(${library} PRIVATE DXE_DRIVER_SYMBOL_PREFIX=${DXE_SYMBOL_PREFIX_${library}})
endforeach()
# Unwind tables in the host builds of the drivers, so that a fault campaign can walk from a
# refused allocation back through the driver's own calls to name the function that asked.
foreach(library dxe_support board_platform image_security kavrel_boot)
  target_compile_options(${library} PRIVATE -funwind-tables)
endforeach()
if(DXE_COVERAGE)
  foreach(library dxe_support board_platform image_security kavrel_boot)
    target_compile_options(${library} PRIVATE -fprofile-instr-generate -fcoverage-mapping)
  endforeach()
endif()
target_link_libraries(board_platform PUBLIC dxe_support)
target_link_libraries(image_security PUBLIC dxe_support)
target_link_libraries(kavrel_boot PUBLIC dxe_support)

# A driver module keeps every symbol to itself except its entry point, so that three modules
# in one process each have their own globals, as three images have. The hardware seam stays
# undefined and is resolved from the executable that hosts the emulated machine.
function(dxe_driver_module name library)
  add_library(${name} MODULE cmake/empty_module.cpp)
  target_compile_definitions(${name} PRIVATE DXE_MODULE_ENTRY=${DXE_SYMBOL_PREFIX_${library}}EntryPoint)
  target_link_libraries(${name} PRIVATE ${library})
  target_link_options(${name} PRIVATE -Wl,--undefined=EntryPoint -Wl,-Bsymbolic
                      -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/driver_module.map)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/modules)
endfunction()
dxe_driver_module(BoardPlatformDxe board_platform)
dxe_driver_module(ImageSecurityDxe image_security)
dxe_driver_module(KavrelBootDxe kavrel_boot)
set(DXE_MODULE_DIR ${PROJECT_BINARY_DIR}/modules)

# The emulated platform: firmware core, machine, other components' protocols, boards.
file(GLOB_RECURSE DXE_PLATFORM_SOURCES CONFIGURE_DEPENDS platform/*.cpp)
add_library(dxe_platform STATIC ${DXE_PLATFORM_SOURCES})
target_include_directories(dxe_platform PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(dxe_platform PRIVATE -Wall -Wextra)
# The images come from the firmware preset's build of the same tree.
set(DXE_IMAGE_DIR ${PROJECT_SOURCE_DIR}/build/firmware)
target_compile_definitions(dxe_platform PUBLIC DXE_MODULE_DIR="${DXE_MODULE_DIR}" DXE_IMAGE_DIR="${DXE_IMAGE_DIR}")
target_compile_definitions(dxe_platform PRIVATE DXE_BOARD_DIR="${PROJECT_SOURCE_DIR}/boards")
target_compile_definitions(dxe_platform PRIVATE DXE_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures/secure_boot")
target_link_libraries(dxe_platform PUBLIC dxe_support OpenSSL::Crypto nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS}
                      PkgConfig::LIBTPMS PRIVATE tomlplusplus::tomlplusplus)
target_include_directories(dxe_platform PRIVATE ${UNICORN_INCLUDE_DIRS} ${CAPSTONE_INCLUDE_DIRS})
add_dependencies(dxe_platform BoardPlatformDxe ImageSecurityDxe KavrelBootDxe)

# Executables that host driver modules export the hardware seam to them.
function(dxe_host_executable name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  target_compile_options(${name} PRIVATE -Wall -Wextra)
endfunction()

file(GLOB BOOTSIM_SOURCES CONFIGURE_DEPENDS tools/bootsim/*.cpp)
dxe_host_executable(bootsim ${BOOTSIM_SOURCES})
target_link_libraries(bootsim PRIVATE dxe_platform CLI11::CLI11)

# Wraps a PE32+ image into a PCI expansion ROM image, for board files' option ROM fixtures.
file(GLOB OPTIONROM_SOURCES CONFIGURE_DEPENDS tools/optionrom/*.cpp)
dxe_host_executable(optionrom ${OPTIONROM_SOURCES})
target_link_libraries(optionrom PRIVATE dxe_platform)

include(GoogleTest)
# One test program per tree; each links the driver library it reaches into.
function(dxe_test_program dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS tests/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  dxe_host_executable(${dir}_tests ${sources})
  target_link_libraries(${dir}_tests PRIVATE ${ARGN} dxe_platform GTest::gtest GTest::gmock GTest::gtest_main)
  # A test of one driver reaches its entry symbols under the driver's names.
  foreach(library ${ARGN})
    if(DEFINED DXE_SYMBOL_PREFIX_${library})
      target_compile_definitions(${dir}_tests PRIVATE DXE_DRIVER_SYMBOL_PREFIX=${DXE_SYMBOL_PREFIX_${library}})
    endif()
  endforeach()
  target_compile_definitions(${dir}_tests PRIVATE DXE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             DXE_BUILD_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${dir}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${DXE_TEST_FIXTURES_${dir}})
endfunction()
# The scenario tests keep every report they make (tests/scenario/report_samples.h) for the schema
# test, which validates them once they are done.
set(DXE_TEST_FIXTURES_scenario FIXTURES_REQUIRED report_samples)
dxe_test_program(support dxe_support)
dxe_test_program(platform)
dxe_test_program(board board_platform)
dxe_test_program(security image_security)
dxe_test_program(provisioning kavrel_boot)
dxe_test_program(scenario LibXml2::LibXml2 ZLIB::ZLIB)
# The fault campaigns' runner, to be given boards that crash or hang on purpose.
target_sources(scenario_tests PRIVATE tools/bootsim/fault_sweep.cpp)
# The scenario suite once more on the shipped images in the CPU emulator (ctest -L images), with
# temporary files of its own: both runs of a test may be at work at the same time. The browser's
# pictures of the report are left to the module run: they draw the same report (compared line by
# line by the image-mode tests) into screenshots of fixed names.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/images-tmp)
gtest_discover_tests(scenario_tests TEST_PREFIX "images." DISCOVERY_TIMEOUT 60 TEST_FILTER "-ChromiumView.*"
                     PROPERTIES TIMEOUT 300 LABELS images ENVIRONMENT "DXE_DRIVER_KIND=images"
                     FIXTURES_REQUIRED report_samples
                     ENVIRONMENT_MODIFICATION "TEST_TMPDIR=set:${PROJECT_BINARY_DIR}/images-tmp/")
dxe_test_program(images)

file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS bench/*.cpp)
if(BENCH_SOURCES AND NOT DXE_SANITIZE AND NOT DXE_COVERAGE)
  # {fmt}'s format_to is the format benchmark's second yardstick beside snprintf.
  find_package(fmt REQUIRED)
  dxe_host_executable(dxe_bench ${BENCH_SOURCES})
  target_link_libraries(dxe_bench PRIVATE fmt::fmt)
  # Every object of both drivers is linked, so that a global the two would share is a duplicate
  # definition at link time instead of one driver's code silently standing for the other's.
  target_link_libraries(dxe_bench PRIVATE dxe_support "$<LINK_LIBRARY:WHOLE_ARCHIVE,board_platform,image_security>"
                        dxe_platform benchmark::benchmark)
  target_compile_definitions(dxe_bench PRIVATE DXE_BENCH_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures/secure_boot")
  set_source_files_properties(bench/security_bench.cpp PROPERTIES COMPILE_DEFINITIONS
                              DXE_DRIVER_SYMBOL_PREFIX=${DXE_SYMBOL_PREFIX_image_security})
  # The fault-sweep benchmark runs this build's bootsim.
  set_source_files_properties(bench/fault_sweep_bench.cpp PROPERTIES COMPILE_DEFINITIONS
                              DXE_BUILD_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(dxe_bench bootsim)
endif()

# The fuzz targets carry their own sanitizers; the sanitized build leaves them (and the
# benchmarks, whose numbers would mean nothing) to the regular one.
if(NOT DXE_SANITIZE AND NOT DXE_COVERAGE)
  include(cmake/fuzz_targets.cmake)
endif()

# Flag words of distinct families: one compile of tests/compile_fail/flag_families.cpp per case.
# Case 0 uses each family where it belongs and must compile; every other case passes one family
# where another belongs and must not.
set(DXE_FLAG_FAMILY_CASES 11)
foreach(case RANGE ${DXE_FLAG_FAMILY_CASES})
  add_test(NAME flag_families_${case}
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -ffreestanding -fshort-wchar
                   -I${PROJECT_SOURCE_DIR} -DFLAG_FAMILY_CASE=${case}
                   ${PROJECT_SOURCE_DIR}/tests/compile_fail/flag_families.cpp)
  if(case GREATER 0)
    set_tests_properties(flag_families_${case} PROPERTIES WILL_FAIL TRUE LABELS compile_fail)
  else()
    set_tests_properties(flag_families_${case} PROPERTIES LABELS compile_fail)
  endif()
endforeach()

# Image sizes (MinSizeRel, build/firmware): a test fails when an image grows past its budget.
set(DXE_IMAGE_BUDGETS BoardPlatformDxe=98304 ImageSecurityDxe=65536 KavrelBootDxe=24576)
add_test(NAME image_size_budgets
         COMMAND ${CMAKE_COMMAND} -DIMAGE_DIR=${PROJECT_SOURCE_DIR}/build/firmware "-DBUDGETS=${DXE_IMAGE_BUDGETS}"
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_image_sizes.cmake)

# The images (build/firmware) on a UEFI implementation nobody here wrote: U-Boot for qemu-x86_64
# under QEMU, booting the loader check application from a FAT disk the test makes. A boot takes
# about 2.5 s here (TCG, 15 cores, idle) and 3 s beside the whole suite; the limit is 60 s. Skipped
# (exit 77, saying why) where QEMU, the ROM or the disk tools are missing or QEMU cannot run.
add_test(NAME uboot_boots_images
         COMMAND ${PROJECT_SOURCE_DIR}/tests/uboot/boot_images_on_uboot.sh ${PROJECT_SOURCE_DIR}/build/firmware
                 ${PROJECT_BINARY_DIR}/uboot-boot 60)
set_tests_properties(uboot_boots_images PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS uboot)

# The report's JSON Schema (platform/report/report.schema.json, draft 2020-12) holds every report:
# those the scenario tests kept (the directory is made empty before them, and validated after
# them), and those of every board in both modes as bootsim prints and exports them. Debian's
# python3-jsonschema validates.
add_test(NAME report_samples_clear
         COMMAND sh -c "rm -rf '${PROJECT_BINARY_DIR}/report-samples' && mkdir -p '${PROJECT_BINARY_DIR}/report-samples'")
set_tests_properties(report_samples_clear PROPERTIES FIXTURES_SETUP report_samples LABELS report_schema)
add_test(NAME report_schema
         COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/report_schema/validate_reports.py
                 ${PROJECT_SOURCE_DIR}/platform/report/report.schema.json $<TARGET_FILE:bootsim>
                 ${PROJECT_BINARY_DIR}/report-samples ${PROJECT_BINARY_DIR}/report-schema ${DXE_IMAGE_DIR})
set_tests_properties(report_schema PROPERTIES FIXTURES_CLEANUP report_samples TIMEOUT 300 LABELS report_schema)

# The platform's floors: a test fails when a file under platform/ or tools/ includes a floor above
# its own (the order is in cmake/check_include_floors.cmake and platform/README.md).
add_test(NAME platform_include_floors
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/check_include_floors.cmake)

# The repository's boards as regression tests: every board file's [[expect]] entries hold when it
# boots, on the host modules and (outside the sanitized build, as the scenario suite's second
# run) on the shipped images.
file(GLOB DXE_BOARD_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/boards/*.toml)
add_test(NAME board_files_check COMMAND bootsim --check ${DXE_BOARD_FILES})
if(NOT DXE_SANITIZE)
  add_test(NAME images.board_files_check COMMAND bootsim --images ${PROJECT_SOURCE_DIR}/build/firmware --check ${DXE_BOARD_FILES})
endif()

# Test drivers (tests/drivers): each breaks rules of the core on purpose, for the scenario tests.
# A module in build/host/test-drivers, out of the product's module directory; the firmware build
# makes the same driver an image in build/firmware/test-drivers.
add_library(RuleBreakerDxe MODULE tests/drivers/rule_breaker_dxe.cpp)
target_include_directories(RuleBreakerDxe PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(RuleBreakerDxe PRIVATE ${DXE_DRIVER_COMPILE_OPTIONS})
target_link_options(RuleBreakerDxe PRIVATE -Wl,-Bsymbolic -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/driver_module.map)
set_target_properties(RuleBreakerDxe PROPERTIES PREFIX "" SUFFIX ".so"
                      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test-drivers)
add_dependencies(scenario_tests RuleBreakerDxe)
target_compile_definitions(scenario_tests PRIVATE DXE_TEST_DRIVER_DIR="${PROJECT_BINARY_DIR}/test-drivers"
                           DXE_TEST_IMAGE_DIR="${PROJECT_SOURCE_DIR}/build/firmware/test-drivers")
