# Installs the build tree into a scratch prefix and checks that the three
# programs (the converter only if WITH_CSV), their manual pages and their bash
# completions arrive. Run by ctest with BUILD_DIR, PREFIX and WITH_CSV.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(paths bin/tambrix-dir bin/tambrix-sample-dir share/man/man1/tambrix-dir.1 share/man/man1/tambrix-sample-dir.1
          share/bash-completion/completions/tambrix-dir share/bash-completion/completions/tambrix-sample-dir)
set(converter bin/tambrix-dir-csv share/man/man1/tambrix-dir-csv.1 share/bash-completion/completions/tambrix-dir-csv)
if(WITH_CSV)
  list(APPEND paths ${converter})
else()
  foreach(path ${converter})
    if(EXISTS "${PREFIX}/${path}")
      message(FATAL_ERROR "installed without TAMBRIX_CSV: ${path}")
    endif()
  endforeach()
endif()
foreach(path ${paths})
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
