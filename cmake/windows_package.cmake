# What the Windows build adds for Windows users and developers, included from
# the top CMakeLists.txt in that build only:
# - in every program and in packtools.dll, a version resource made from the
#   project's version (Explorer shows it in the file's properties) and an
#   application manifest (packaging/windows/packtools.manifest: long paths,
#   UTF-8 as the ANSI code page);
# - packtools.lib, an import library for MSVC-style linkers (link.exe,
#   lld-link), made from the module-definition file that lib/ makes from
#   packtools.symbols; both go into lib/ beside the MinGW import library,
#   and the CMake package gives it to those linkers (packtoolsMSVC.cmake);
# - the documents in a form Windows reads without a man reader: the man pages
#   as text, docs/*.md, and the examples with their CMakeLists.txt, in doc/.
enable_language(RC)

# Resources: one .rc file per program or DLL, from one template.
set(PT_RC_TEMPLATE ${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in)
set(PT_RC_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/packtools.manifest)
set(PT_RC_COMPANY "the packtools authors")
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE PT_RC_COPYRIGHT REGEX "^Copyright" LIMIT_COUNT 1)
# packtools_resources(TARGET DESCRIPTION): gives TARGET its resources.
function(packtools_resources target description)
  get_target_property(kind ${target} TYPE)
  set(PT_RC_NAME ${target})
  set(PT_RC_DESCRIPTION "${description}")
  if(kind STREQUAL "SHARED_LIBRARY")
    set(PT_RC_FILETYPE 2)
    set(PT_RC_MANIFEST_ID 2)
    set(PT_RC_FILENAME ${target}.dll)
  else()
    set(PT_RC_FILETYPE 1)
    set(PT_RC_MANIFEST_ID 1)
    set(PT_RC_FILENAME ${target}.exe)
  endif()
  set(rc ${PROJECT_BINARY_DIR}/resources/${target}.rc)
  configure_file(${PT_RC_TEMPLATE} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The manifest is read by the resource compiler, not by CMake.
  set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${PT_RC_MANIFEST})
endfunction()
packtools_resources(vorlex "vorlex: compresses one file into vorlex block records")
packtools_resources(unvorlex "unvorlex: decodes and tests files written by vorlex")
packtools_resources(datappend "datappend: adds one file to an archive")
packtools_resources(datinfo "datinfo: lists, checks and extracts the files of an archive")
packtools_resources(datpack "datpack: adds many files to an archive in one run")
packtools_resources(packtools "libpacktools: vorlex files and datappend archives")

# packtools.lib in the short import format that MSVC's lib.exe writes, from
# llvm-dlltool where it is installed; else binutils' dlltool, whose long
# format MSVC-style linkers read too.
set(PT_DEF ${PROJECT_BINARY_DIR}/lib/packtools.def)   # made by lib/CMakeLists.txt
set(PT_LIB ${PROJECT_BINARY_DIR}/lib/packtools.lib)
find_program(PACKTOOLS_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
if(PACKTOOLS_LLVM_DLLTOOL)
  set(make_lib ${PACKTOOLS_LLVM_DLLTOOL} -m i386:x86-64 -d ${PT_DEF} -D packtools.dll -l ${PT_LIB})
else()
  find_program(PACKTOOLS_DLLTOOL NAMES ${PACKTOOLS_MINGW_PREFIX}-dlltool x86_64-w64-mingw32-dlltool REQUIRED)
  set(make_lib ${PACKTOOLS_DLLTOOL} -d ${PT_DEF} -D packtools.dll -l ${PT_LIB})
endif()
add_custom_command(OUTPUT ${PT_LIB} COMMAND ${make_lib} DEPENDS ${PT_DEF}
                   COMMENT "Making the MSVC import library packtools.lib")
add_custom_target(packtools_msvc_import_library ALL DEPENDS ${PT_LIB})
install(FILES ${PT_LIB} ${PT_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The CMake package hands packtools.lib to MSVC-style linkers.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/packtoolsMSVC.cmake DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/packtools)

# The documents, in doc/ at the top of the zip.
find_program(PACKTOOLS_GROFF groff)
set(pages vorlex datappend unvorlex datinfo datpack)
if(PACKTOOLS_GROFF)
  set(rendered)
  foreach(page ${pages})
    set(text ${PROJECT_BINARY_DIR}/doc/man/${page}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -DGROFF=${PACKTOOLS_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/docs/man/${page}.1
              -DOUTPUT=${text} -P ${PROJECT_SOURCE_DIR}/cmake/render_man_page.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${PROJECT_SOURCE_DIR}/cmake/render_man_page.cmake)
    list(APPEND rendered ${text})
  endforeach()
  add_custom_target(man_pages_text ALL DEPENDS ${rendered})
  install(FILES ${rendered} DESTINATION doc/man)
else()
  message(WARNING "groff not found: the zip carries the man pages as roff sources, not as text")
  list(TRANSFORM pages APPEND .1 OUTPUT_VARIABLE sources)
  list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/docs/man/)
  install(FILES ${sources} DESTINATION doc/man)
endif()
# The pages' figures go beside them, where their links look.
file(GLOB docs ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.svg)
install(FILES ${docs} DESTINATION doc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION doc/examples)
