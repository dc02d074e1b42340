# vorlex: the whole pipeline on arbitrary inputs. Both match searches must
# give the same streams, and every block, container and bare chain must
# decode back through the strict test decoder (compiled in directly, since
# the test tree is not built with the fuzz targets).
add_fuzzer(vorlex_pipeline_fuzzer
  ${CMAKE_CURRENT_SOURCE_DIR}/vorlex_pipeline_fuzzer.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/block_decoder.cpp
)
target_include_directories(vorlex_pipeline_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(vorlex_pipeline_fuzzer PRIVATE vorlex_core)
