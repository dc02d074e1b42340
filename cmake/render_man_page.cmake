# Renders one man page as plain text with CR LF line ends, for Windows, where
# no man reader is at hand and Notepad and every editor open a .txt file:
#   cmake -DGROFF=groff -DPAGE=vorlex.1 -DOUTPUT=vorlex.txt -P render_man_page.cmake
# -Tascii keeps the text ASCII (the pages are), -P-cbou leaves out the
# overstrikes and escape sequences that a terminal turns into bold and
# underlines, and -rHY=0 hyphenates no word, so every option reads as typed.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rHY=0 ${PAGE}
                OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "groff failed on ${PAGE}: ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
