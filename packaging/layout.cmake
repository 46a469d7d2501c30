# CPack pre-build script for the Debian package and the RPM: in CPack's staging tree, strips the program of the
# compiler's notes and compresses the manual page, as both systems want them; adds Debian's changelog and lintian's
# override to the one, and puts the licence where rpm looks for it in the other. With SOURCE_DATE_EPOCH set
# (scripts/package sets it), every file takes that time; gzip -n leaves out the name and time: the packages are
# reproducible.
if(NOT CPACK_GENERATOR MATCHES "^(DEB|RPM)$")
  return()
endif()

set(prefix "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(root "${prefix}/share")

function(gzip_to source target)
  execute_process(COMMAND gzip -9 -n -c "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source}: ${failed}")
  endif()
endfunction()

execute_process(COMMAND "${CPACK_ORVEXSS_STRIP}" --remove-section=.comment --remove-section=.note
                        "${prefix}/bin/orvexss" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "strip: ${failed}")
endif()
gzip_to("${root}/man/man1/orvexss.1" "${root}/man/man1/orvexss.1.gz")
file(REMOVE "${root}/man/man1/orvexss.1")
if(CPACK_GENERATOR STREQUAL "DEB")
  gzip_to("${CPACK_ORVEXSS_DEBIAN_CHANGELOG}" "${root}/doc/orvexss/changelog.gz")
  # Built with _FORTIFY_SOURCE, the program still calls no checked function: the compiler proves every read()
  # and copy in bounds (each length is a constant or capped at its buffer's size) and so has no check to add,
  # which lintian's hardening-no-fortify-functions cannot tell from a build without the flag.
  file(WRITE "${root}/lintian/overrides/orvexss"
       "# Built with -D_FORTIFY_SOURCE=3; every call is proved in bounds at compile time, so none is checked.\n"
       "orvexss: hardening-no-fortify-functions [usr/bin/orvexss]\n")
else()
  # Debian's copyright file is Debian's; rpm marks the licence itself as %license, in its own folder.
  file(REMOVE_RECURSE "${root}/doc/orvexss")
  file(MAKE_DIRECTORY "${root}/licenses/orvexss")
  file(COPY_FILE "${CPACK_ORVEXSS_LICENSE}" "${root}/licenses/orvexss/LICENSE")
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "touch: ${failed}")
  endif()
endif()
