# Tests of velmo-render's WAV reader and plot (included from this folder's CMakeLists.txt, in
# the native build, where the front-end is built): the reader's own tests, libsndfile as the
# reader's oracle and as the reader of the WAV, RF64, FLAC and AIFF files velmo-render writes,
# and the plots parsed as XML.
add_executable(wav_reader_tests "${CMAKE_CURRENT_LIST_DIR}/wav_reader_test.cpp")
target_link_libraries(wav_reader_tests PRIVATE velmo_render_lib GTest::gtest_main)
target_include_directories(wav_reader_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
gtest_discover_tests(wav_reader_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "render."
                     WORKING_DIRECTORY "${render_test_dir}")

find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
add_executable(wav_oracle_tests "${CMAKE_CURRENT_LIST_DIR}/wav_oracle_test.cpp"
                                "${CMAKE_CURRENT_LIST_DIR}/wav_written_test.cpp"
                                "${CMAKE_CURRENT_LIST_DIR}/formats_written_test.cpp")
target_link_libraries(wav_oracle_tests PRIVATE velmo_render_lib PkgConfig::SNDFILE
                                               GTest::gtest_main)
target_include_directories(wav_oracle_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
target_compile_definitions(wav_oracle_tests PRIVATE
                           VELMO_WAV_CORPUS="${PROJECT_SOURCE_DIR}/tests/fuzz/wav_corpus")
gtest_discover_tests(wav_oracle_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "render."
                     WORKING_DIRECTORY "${render_test_dir}"
                     PROPERTIES ENVIRONMENT "VELMO_RENDER_RUNNER=$<TARGET_FILE:velmo-runner>")

# The plots are parsed by Python's XML parser; a plot that never finishes fails in seconds.
add_executable(plot_tests "${CMAKE_CURRENT_LIST_DIR}/plot_test.cpp")
target_link_libraries(plot_tests PRIVATE velmo_render_lib GTest::gtest_main)
target_include_directories(plot_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
target_compile_definitions(plot_tests PRIVATE
                           VELMO_CHECK_SVG="${CMAKE_CURRENT_LIST_DIR}/check_svg.py")
gtest_discover_tests(plot_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "render."
                     WORKING_DIRECTORY "${render_test_dir}"
                     PROPERTIES TIMEOUT 60 ENVIRONMENT "VELMO_RENDER_RUNNER=$<TARGET_FILE:velmo-runner>")
