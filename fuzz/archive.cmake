# datappend: one append on arbitrary existing data and directory files, run
# through the archive library in a private temporary folder. It must end,
# refuse exactly where a refusal is due (leaving every file as it was), and
# otherwise change only the counts, the free slot and the ends of the files.
add_fuzzer(archive_append_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/archive_append_fuzzer.cpp)
target_link_libraries(archive_append_fuzzer PRIVATE archive_core)
