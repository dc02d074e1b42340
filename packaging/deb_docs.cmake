# Run by cpack once its generator has installed each component into the
# staging folder, before it builds the packages: each Debian package gets
# the files Debian asks of every package, in usr/share/doc/<package>/: the
# licence as "copyright" and the changelog of a native package, gzipped
# (packtools, the programs' package, has its copyright from the install
# tree already). packtools also gets lintian's overrides. Other generators
# are left alone.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
# The date honours SOURCE_DATE_EPOCH, for reproducible packages.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component library development python programs)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component})
  if(NOT IS_DIRECTORY ${root})
    message(FATAL_ERROR "deb_docs.cmake: no staging folder ${root} for the component ${component}")
  endif()
  set(docs ${root}/usr/share/doc/${package})
  file(MAKE_DIRECTORY ${docs})
  configure_file(${CPACK_PACKTOOLS_SOURCE}/LICENSE ${docs}/copyright COPYONLY)
  file(WRITE ${docs}/changelog
       "${package} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${CPACK_PACKAGE_VERSION}; README.md in packtools tells what the programs do.\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
  execute_process(COMMAND gzip -9 -n -f ${docs}/changelog RESULT_VARIABLE gzipped)
  if(NOT gzipped EQUAL 0)
    message(FATAL_ERROR "gzip failed on the changelog of ${package}")
  endif()
endforeach()
configure_file(${CPACK_PACKTOOLS_SOURCE}/packaging/lintian-overrides
               ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/programs/usr/share/lintian/overrides/packtools COPYONLY)
