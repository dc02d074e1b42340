# Read by cpack once per package generator: what only one kind of package
# carries. The CPACK_PACKTOOLS_ variables come from the top CMakeLists.txt;
# files made here go to CPACK_PACKTOOLS_STAGING in the build folder. What
# each Debian package carries besides its part of the installed tree is
# written by deb_docs.cmake.
if(CPACK_GENERATOR STREQUAL "TGZ" OR CPACK_GENERATOR STREQUAL "ZIP")
  # LICENSE and README.md at the top of the unpacked folder, beside bin/.
  set(CPACK_INSTALLED_DIRECTORIES ${CPACK_PACKTOOLS_STAGING}/tgz .)
elseif(CPACK_GENERATOR STREQUAL "DEB")
  # Each package's description starts with its own synopsis; CPack puts the
  # project's summary before it unless that summary is CPack's default.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
