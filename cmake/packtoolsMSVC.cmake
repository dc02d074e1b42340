# In the Windows zip only, read by packtoolsConfig.cmake: a program linked by
# an MSVC-style linker (MSVC, clang-cl, clang for the msvc target) gets
# packtools.lib as the import library of packtools::packtools, where MinGW
# gets libpacktools.dll.a. packtools::packtools_static is built by MinGW
# with its C++ runtime and serves MinGW programs alone.
if(MSVC OR CMAKE_C_SIMULATE_ID STREQUAL "MSVC" OR CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC")
  # This file lies in lib/cmake/packtools.
  get_filename_component(_packtools_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  set_target_properties(packtools::packtools PROPERTIES
    IMPORTED_IMPLIB_RELEASE "${_packtools_prefix}/lib/packtools.lib")
  unset(_packtools_prefix)
endif()
