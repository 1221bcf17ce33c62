# Building solver plug-ins per type code.
#
#   zelk_plugin_config(<code>)   interface target zelk_plugin_config_<code>: the
#                                generated configuration header of the code (its
#                                coefficient and energy types), the exported
#                                headers and the plug-in utility folders.
#   zelk_add_plugin(<family> <code> SOURCES ... [DELTA_MODELS <code> ...]
#                   [OBJECTS <object library> ...])
#                                builds <family>_<code>.so into ${ZELK_LIB_OUTPUT}
#                                from the sources, the shared utilities and the
#                                DeltaModel of <code> (and of the extra codes
#                                listed under DELTA_MODELS). Only the C entry
#                                points are exported.

# Cached so that the sibling plug-in folders see it too.
set(ZELK_PLUGIN_TYPE_CODES cppint c32e32 c32e64 c64e64 c64e128 c128e128 CACHE INTERNAL "plug-in type codes")

function(zelk_plugin_config code)
  if(NOT DEFINED ZELK_TYPE_${code})
    message(FATAL_ERROR "unknown type code ${code}")
  endif()
  if(TARGET zelk_plugin_config_${code})
    return()
  endif()
  list(GET ZELK_TYPE_${code} 0 ZELK_COEFF_BITS)
  list(GET ZELK_TYPE_${code} 1 ZELK_ENERGY_BITS)
  list(GET ZELK_TYPE_${code} 2 ZELK_FLOAT_COEFFS)
  set(ZELK_TYPE_CODE ${code})
  set(ZELK_PLUGIN_TYPE_CODE ${code})
  set(ZELK_MAXDEG 0)
  set(gen "${CMAKE_BINARY_DIR}/gen/plugin_${code}")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/build_config.hpp.in" "${gen}/zelk/build_config.hpp" @ONLY)
  add_library(zelk_plugin_config_${code} INTERFACE)
  target_include_directories(zelk_plugin_config_${code} INTERFACE
    "${gen}" "${CMAKE_SOURCE_DIR}/include"
    "${CMAKE_SOURCE_DIR}/solvers/common" "${CMAKE_SOURCE_DIR}/solvers/delta_model"
    "${CMAKE_SOURCE_DIR}/solvers/search" "${CMAKE_SOURCE_DIR}/solvers/gpu_exec"
    "${CMAKE_SOURCE_DIR}/core/util")
  if(ZELK_THIRD_PARTY_INCLUDE)
    target_include_directories(zelk_plugin_config_${code} SYSTEM INTERFACE "${ZELK_THIRD_PARTY_INCLUDE}")
  endif()
  target_link_libraries(zelk_plugin_config_${code} INTERFACE Boost::headers Threads::Threads ${CMAKE_DL_LIBS})
  # Plug-ins compute with plain integers, and every object that goes into one
  # compiles with -fwrapv: fixed-width energies wrap on overflow as the
  # core's wrapping fixed_int does (same bytes), instead of being undefined.
  # Device code has no such switch; it wraps through unsigned arithmetic
  # (gpu_exec/wrap_arith.hpp).
  target_compile_definitions(zelk_plugin_config_${code} INTERFACE ZELK_PLAIN_FIXED_INTS=1)
  target_compile_options(zelk_plugin_config_${code} INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-fwrapv> $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-fwrapv>)
endfunction()

# Object libraries that go into plug-ins: position independent, nothing
# visible except the C entry points.
function(zelk_plugin_object_properties target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(zelk_add_plugin family code)
  cmake_parse_arguments(arg "" "" "SOURCES;DELTA_MODELS;OBJECTS" ${ARGN})
  set(name ${family}_${code})
  set(objects $<TARGET_OBJECTS:zelk_plugin_common_${code}> $<TARGET_OBJECTS:zelk_delta_model_${code}>)
  foreach(extra IN LISTS arg_DELTA_MODELS)
    if(NOT extra STREQUAL code)
      list(APPEND objects $<TARGET_OBJECTS:zelk_delta_model_${extra}>)
    endif()
  endforeach()
  foreach(lib IN LISTS arg_OBJECTS)
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()
  add_library(${name} SHARED ${arg_SOURCES} ${objects})
  target_link_libraries(${name} PRIVATE zelk_plugin_config_${code})
  zelk_plugin_object_properties(${name})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY "${ZELK_LIB_OUTPUT}")
  zelk_install_plugin(${name})
endfunction()
