# Core library builds. Each build compiles the same sources against a generated
# configuration header that fixes the coefficient type, the energy type and the
# term capacity; nothing else differs between builds.

# Type codes: code -> "coefficient bits;energy bits" (0 = arbitrary precision).
set(ZELK_TYPE_cppint   "0;0")
set(ZELK_TYPE_c32e32   "32;32")
set(ZELK_TYPE_c32e64   "32;64")
set(ZELK_TYPE_c64e64   "64;64")
set(ZELK_TYPE_c64e128  "64;128")
set(ZELK_TYPE_c128e128 "128;128")

# The core builds made here, as "type code:term capacity" (capacity 0 = growable
# literal list). Adding a build is one line.
set(ZELK_CORE_BUILDS
  "cppint:0"
)

file(GLOB_RECURSE ZELK_CORE_SOURCES CONFIGURE_DEPENDS
     "${CMAKE_SOURCE_DIR}/core/*.cpp")

# The core's sources are grouped by subsystem; each group's headers are
# included by their bare names.
set(ZELK_CORE_INCLUDE_DIRS "${CMAKE_SOURCE_DIR}/core")
foreach(group expr model solve array util)
  list(APPEND ZELK_CORE_INCLUDE_DIRS "${CMAKE_SOURCE_DIR}/core/${group}")
endforeach()

# zelk_add_core(<type code> <capacity>): object library zelk_<T>m<N>_obj (also
# linked into the C++ tests) and the shared library zelk_<T>m<N>.so.
function(zelk_add_core type_code capacity)
  if(NOT DEFINED ZELK_TYPE_${type_code})
    message(FATAL_ERROR "unknown type code ${type_code}")
  endif()
  list(GET ZELK_TYPE_${type_code} 0 ZELK_COEFF_BITS)
  list(GET ZELK_TYPE_${type_code} 1 ZELK_ENERGY_BITS)
  set(ZELK_TYPE_CODE ${type_code})
  set(ZELK_MAXDEG ${capacity})
  set(name zelk_${type_code}m${capacity})
  set(gen "${CMAKE_BINARY_DIR}/gen/${name}")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/build_config.hpp.in" "${gen}/zelk/build_config.hpp" @ONLY)

  add_library(${name}_obj OBJECT ${ZELK_CORE_SOURCES})
  target_include_directories(${name}_obj PUBLIC
    "${gen}" "${CMAKE_SOURCE_DIR}/include" ${ZELK_CORE_INCLUDE_DIRS})
  target_link_libraries(${name}_obj PUBLIC Boost::headers Threads::Threads ${CMAKE_DL_LIBS})
  # Only the C functions are exported; several cores share one process with
  # global symbol visibility, so nothing else may be visible or interposed.
  set_target_properties(${name}_obj PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_obj>)
  target_link_libraries(${name} PRIVATE Boost::headers Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${name} INTERFACE
    "${gen}" "${CMAKE_SOURCE_DIR}/include")
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY "${ZELK_LIB_OUTPUT}")
endfunction()

foreach(build IN LISTS ZELK_CORE_BUILDS)
  string(REPLACE ":" ";" parts "${build}")
  list(GET parts 0 type_code)
  list(GET parts 1 capacity)
  zelk_add_core(${type_code} ${capacity})
endforeach()
