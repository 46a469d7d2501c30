# What an install carries besides the program.

if(NOT WIN32)
  install(FILES docs/orvexss.1 DESTINATION share/man/man1)
endif()
