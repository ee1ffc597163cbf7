# Run after a Qt Test program is built: lists its test functions and writes one CTest test per
# function, so that each function runs as a process of its own (with its own environment).
# ENV comes as NAME=VALUE items separated by "|"; the listing runs in it too (the sanitizers'
# suppressions among it).
string(REPLACE "|" ";" env "${ENV}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${env} ${EXE} -functions
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${EXE} -functions failed: ${rc}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(content "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
        set(fn ${CMAKE_MATCH_1})
        string(APPEND content "add_test([=[${NAME}.${fn}]=] [=[${EXE}]=] ${fn})\n"
            "set_tests_properties([=[${NAME}.${fn}]=] PROPERTIES TIMEOUT ${TIMEOUT} "
            "ENVIRONMENT \"${env}\")\n")
    endif()
endforeach()
file(WRITE ${OUT} "${content}")
