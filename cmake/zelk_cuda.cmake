# CUDA for the GPU paths of the solver plug-ins.
#
#   ZELK_ENABLE_CUDA          build GPU code when a CUDA compiler is found (ON)
#   ZELK_CUDA_ARCHITECTURES   compute capabilities to compile device code for;
#                             test builds may pass a single one, e.g. 80
#   ZELK_HAVE_CUDA            set ON here when CUDA is enabled (also the global
#                             property ZELK_HAVE_CUDA, for other folders)
#   zelk_cuda_target(<target>)  device code for ZELK_CUDA_ARCHITECTURES, the
#                             CUDA runtime linked statically (the plug-in then
#                             needs only the driver, loaded by the runtime at
#                             first use; without one it reports no device)
get_property(zelk_cuda_done GLOBAL PROPERTY ZELK_HAVE_CUDA SET)
if(zelk_cuda_done)
  get_property(ZELK_HAVE_CUDA GLOBAL PROPERTY ZELK_HAVE_CUDA)
  return()
endif()

option(ZELK_ENABLE_CUDA "Build the GPU paths of the solver plug-ins when a CUDA compiler is found" ON)
set(ZELK_CUDA_ARCHITECTURES "80;86;89;90;120" CACHE STRING "CUDA compute capabilities of the device code")

set(ZELK_HAVE_CUDA OFF)
if(ZELK_ENABLE_CUDA)
  include(CheckLanguage)
  check_language(CUDA)
  if(CMAKE_CUDA_COMPILER)
    if(NOT DEFINED CMAKE_CUDA_HOST_COMPILER)
      set(CMAKE_CUDA_HOST_COMPILER "${CMAKE_CXX_COMPILER}")
    endif()
    set(CMAKE_CUDA_ARCHITECTURES "${ZELK_CUDA_ARCHITECTURES}")
    enable_language(CUDA)
    find_package(CUDAToolkit REQUIRED)
    # Device code is C++17: the CMake of this platform knows no C++20 flags for nvcc.
    set(CMAKE_CUDA_STANDARD 17)
    set(CMAKE_CUDA_EXTENSIONS OFF)
    set(CMAKE_CUDA_STANDARD_REQUIRED ON)
    set(ZELK_HAVE_CUDA ON)
  else()
    message(STATUS "zelk: no CUDA compiler found, the plug-ins are built CPU-only")
  endif()
endif()

set_property(GLOBAL PROPERTY ZELK_HAVE_CUDA ${ZELK_HAVE_CUDA})

function(zelk_cuda_target target)
  set_target_properties(${target} PROPERTIES
    CUDA_ARCHITECTURES "${ZELK_CUDA_ARCHITECTURES}"
    CUDA_VISIBILITY_PRESET hidden)
  target_link_libraries(${target} PRIVATE CUDA::cudart_static)
endfunction()
