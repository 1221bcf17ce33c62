# Install rules (cmake --install <build>, scripts/install).
#
#   <prefix>/lib/zelk/          cores zelk_<T>m<N>.so and the solver plug-ins,
#                               where the loaders look for them
#   <prefix>/include/zelk/      the exported headers and the header-inline front
#                               end; build_config.hpp of the cppint m0 build, and
#                               builds/zelk_<T>m<N>/zelk/build_config.hpp of every
#                               core build made
#   <prefix>/lib/cmake/zelk/    the CMake package: targets zelk::<T>m<N>
#   ZELK_INSTALL_PYTHONDIR      the Python modules _zelkpy_<T>m<N>, by default
#                               the system interpreter's dist-packages under
#                               the prefix
#
# Without an explicit CMAKE_INSTALL_PREFIX the prefix is /usr: the loaders
# find /usr/lib/zelk/ without any environment variable. Under another prefix
# (--prefix P, or DESTDIR) ZELK_LIB_DIR names <prefix>/lib/zelk.
#
#   zelk_install_core(<target> <generated folder>)
#   zelk_install_plugin(<target>)
#   zelk_install_python_module(<target>)   (after find_package(Python))
#   zelk_install_package()                 once, after every core was added

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR
   # a build folder configured before these rules holds CMake's own default
   (DEFINED CACHE{ZELK_CORES} AND NOT DEFINED CACHE{ZELK_INSTALL_RULES} AND CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
  set(CMAKE_INSTALL_PREFIX "/usr" CACHE PATH "Install prefix" FORCE)
endif()
set(ZELK_INSTALL_RULES ON CACHE INTERNAL "the install prefix was chosen by these rules")
set(ZELK_INSTALL_LIBDIR "lib/zelk")
set(ZELK_INSTALL_CMAKEDIR "lib/cmake/zelk")
# The build whose configuration header is the default one.
set(ZELK_INSTALL_DEFAULT_BUILD zelk_cppintm0)

function(zelk_install_core target gen)
  install(TARGETS ${target} LIBRARY DESTINATION "${ZELK_INSTALL_LIBDIR}")
  install(FILES "${gen}/zelk/build_config.hpp" DESTINATION "include/zelk/builds/${target}/zelk")
  if(target STREQUAL ZELK_INSTALL_DEFAULT_BUILD)
    install(FILES "${gen}/zelk/build_config.hpp" DESTINATION "include/zelk")
  endif()
endfunction()

function(zelk_install_plugin target)
  install(TARGETS ${target} LIBRARY DESTINATION "${ZELK_INSTALL_LIBDIR}")
endfunction()

# The module folder, relative to the prefix, as the interpreter names it:
# Debian's system scheme gives lib/python3/dist-packages.
function(zelk_python_install_dir out)
  execute_process(
    COMMAND "${Python_EXECUTABLE}" -c
      "import sysconfig; s = 'deb_system' if 'deb_system' in sysconfig.get_scheme_names() else 'posix_prefix'; print(sysconfig.get_path('platlib', s, vars={'base': '', 'platbase': ''}).lstrip('/'))"
    OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR dir STREQUAL "")
    message(FATAL_ERROR "zelk: cannot ask ${Python_EXECUTABLE} for its module folder; set ZELK_INSTALL_PYTHONDIR")
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

function(zelk_install_python_module target)
  if(NOT ZELK_INSTALL_PYTHONDIR)
    zelk_python_install_dir(dir)
    set(ZELK_INSTALL_PYTHONDIR "${dir}" CACHE STRING
      "Folder of the installed Python modules, relative to the install prefix (or absolute)")
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION "${ZELK_INSTALL_PYTHONDIR}")
endfunction()

function(zelk_install_package)
  install(DIRECTORY "${CMAKE_SOURCE_DIR}/include/zelk" DESTINATION include
    FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
  get_property(cores GLOBAL PROPERTY ZELK_BUILT_CORES)
  string(REPLACE ":" "m" ZELK_INSTALLED_BUILDS "${cores}")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/zelk-config.cmake.in"
    "${CMAKE_BINARY_DIR}/gen/package/zelk-config.cmake" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/gen/package/zelk-config.cmake" DESTINATION "${ZELK_INSTALL_CMAKEDIR}")
endfunction()
