# Tests of velmo-render's WAV reader and plot (included from this folder's CMakeLists.txt):
# the reader's own tests on every build; natively also libsndfile as the reader's oracle and
# as the reader of the WAV files velmo-render writes.
add_executable(wav_reader_tests "${CMAKE_CURRENT_LIST_DIR}/wav_reader_test.cpp")
target_link_libraries(wav_reader_tests PRIVATE velmo_render_lib GTest::gtest_main)
target_include_directories(wav_reader_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
gtest_discover_tests(wav_reader_tests DISCOVERY_MODE PRE_TEST TEST_PREFIX "render."
                     WORKING_DIRECTORY "${render_test_dir}")
