# The man page as plain text with Windows line ends, for a user without man(1).
execute_process(COMMAND groff -man -Tascii -P-c -P-b -P-u ${MAN_PAGE}
                OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "groff could not render ${MAN_PAGE}: ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
