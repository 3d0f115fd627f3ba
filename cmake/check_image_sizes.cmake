# Fails when a driver image is missing or larger than its budget. Run by ctest as
#   cmake -DIMAGE_DIR=<dir> -DBUDGETS=<name>=<bytes>;... -P check_image_sizes.cmake
# The budgets are in the host build's test list (cmake/host_build.cmake).
foreach(entry ${BUDGETS})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 budget)
  set(image "${IMAGE_DIR}/${name}.efi")
  if(NOT EXISTS "${image}")
    message(FATAL_ERROR "${image} is missing: build the firmware preset first (cmake --build --preset firmware)")
  endif()
  file(SIZE "${image}" size)
  if(size GREATER budget)
    message(SEND_ERROR "${name}.efi is ${size} bytes, over its budget of ${budget} bytes")
  else()
    message(STATUS "${name}.efi: ${size} of ${budget} bytes")
  endif()
endforeach()
