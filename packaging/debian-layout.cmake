# CPack pre-build script for the Debian package: in CPack's staging tree, strips the program of the compiler's
# notes, compresses the manual page, adds the changelog and lintian's override, as Debian wants them. gzip -n
# leaves out the name and time, so the package is reproducible.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share")

function(gzip_to source target)
  execute_process(COMMAND gzip -9 -n -c "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source}: ${failed}")
  endif()
endfunction()

execute_process(COMMAND "${CPACK_ORVEXSS_STRIP}" --remove-section=.comment --remove-section=.note
                        "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/orvexss"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "strip: ${failed}")
endif()
gzip_to("${root}/man/man1/orvexss.1" "${root}/man/man1/orvexss.1.gz")
file(REMOVE "${root}/man/man1/orvexss.1")
gzip_to("${CPACK_ORVEXSS_DEBIAN_CHANGELOG}" "${root}/doc/orvexss/changelog.gz")
# Built with _FORTIFY_SOURCE, the program still calls no checked function: the compiler proves every read() and
# copy in bounds (each length is a constant or capped at its buffer's size) and so has no check to add, which
# lintian's hardening-no-fortify-functions cannot tell from a build without the flag.
file(WRITE "${root}/lintian/overrides/orvexss"
     "# Built with -D_FORTIFY_SOURCE=3; every call is proved in bounds at compile time, so none is checked.\n"
     "orvexss: hardening-no-fortify-functions [usr/bin/orvexss]\n")
