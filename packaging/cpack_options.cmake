# Read by cpack once per package generator: what only one kind of package
# carries. The CPACK_PACKTOOLS_ variables come from the top CMakeLists.txt;
# files made here go to CPACK_PACKTOOLS_STAGING in the build folder.
if(CPACK_GENERATOR STREQUAL "TGZ" OR CPACK_GENERATOR STREQUAL "ZIP")
  # LICENSE and README.md at the top of the unpacked folder, beside bin/.
  set(CPACK_INSTALLED_DIRECTORIES ${CPACK_PACKTOOLS_STAGING}/tgz .)
elseif(CPACK_GENERATOR STREQUAL "DEB")
  # What a Debian package carries besides the installed tree:
  # the changelog of a native package, and lintian's overrides.
  set(deb ${CPACK_PACKTOOLS_STAGING}/deb)
  file(REMOVE_RECURSE ${deb})
  set(docs ${deb}/usr/share/doc/${CPACK_PACKAGE_NAME})
  # The date honours SOURCE_DATE_EPOCH, for reproducible packages.
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${docs}/changelog
       "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${CPACK_PACKAGE_VERSION}; README.md tells what the programs do.\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
  execute_process(COMMAND gzip -9 -n ${docs}/changelog RESULT_VARIABLE gzipped)
  if(NOT gzipped EQUAL 0)
    message(FATAL_ERROR "gzip failed on the changelog")
  endif()
  configure_file(${CPACK_PACKTOOLS_SOURCE}/packaging/lintian-overrides
                 ${deb}/usr/share/lintian/overrides/${CPACK_PACKAGE_NAME} COPYONLY)
  set(CPACK_INSTALLED_DIRECTORIES ${deb} .)
endif()
