# Documentation that is checked against the code: docs/escapes.md is generated from the escape
# table, and the man page must explain every text the utility prints.
add_executable(escape_page ${PROJECT_SOURCE_DIR}/tools/escape_page.cpp)
target_link_libraries(escape_page PRIVATE motravex_vocab)
add_custom_target(escape_page_update
                  COMMAND escape_page --write ${PROJECT_SOURCE_DIR}/docs/escapes.md
                  COMMENT "Regenerating docs/escapes.md from the escape table")

if(MOTRAVEX_TESTS)
  add_test(NAME docs.escapes_page_matches_table
           COMMAND escape_page --check ${PROJECT_SOURCE_DIR}/docs/escapes.md)
endif()

if(MOTRAVEX_TESTS)
  # The man page, checked against the texts that the sources print; and the layers' includes,
  # against the order the layers are built in.
  file(GLOB docs_test_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/docs/*.cpp)
  add_executable(docs_tests ${docs_test_sources})
  target_include_directories(docs_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_features(docs_tests PRIVATE cxx_std_20)
  target_link_libraries(docs_tests PRIVATE motravex_core GTest::gtest_main)
  gtest_discover_tests(docs_tests DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "MOTRAVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endif()
