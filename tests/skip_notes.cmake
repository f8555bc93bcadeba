# Run by ctest after the tests: why each skipped test was skipped, as the
# skipping checks noted it in NOTES, one line each.
if(EXISTS "${NOTES}")
  file(STRINGS "${NOTES}" notes)
  list(SORT notes)
  message("\nSkipped, and why:")
  foreach(note IN LISTS notes)
    message("  ${note}")
  endforeach()
endif()
