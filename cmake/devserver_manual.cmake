# cmake -DPROGRAM=kavlin-devserver -DOUT=kavlin-devserver.1 -P devserver_manual.cmake
# The stand-in's manual page, from its own --help: the title line gives the
# name, the indented lines the synopsis, the rest the description.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${rc}")
endif()
string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
list(POP_FRONT lines title)
string(REPLACE " — " " \\- " title "${title}")
set(synopsis "")
set(text "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ")
    string(STRIP "${line}" line)
    string(APPEND synopsis "${line}\n")
  elseif(NOT line STREQUAL "")
    string(APPEND text "${line}\n")
  endif()
endforeach()
file(WRITE ${OUT} ".TH KAVLIN\\-DEVSERVER 1 \"\" \"kavlin-devserver\" \"User Commands\"
.SH NAME
${title}
.SH SYNOPSIS
.nf
${synopsis}.fi
.SH DESCRIPTION
${text}.PP
/usr/share/doc/kavlin\\-devserver/README.md describes its API, device login
and choices.
.SH SEE ALSO
.BR kavlin\\-agent (1)
")
