# Writes the program's build stamp, "Fri Feb 26 09:40:49 2016", into OUT as a C++ source.
# The time is now, or SOURCE_DATE_EPOCH where it is set (then in UTC, so that the same sources
# give the same program anywhere). Day and month names are English whatever the locale.
#   cmake -DOUT=buildstamp.cpp -P buildstamp.cmake
if(NOT OUT)
    message(FATAL_ERROR "buildstamp.cmake: OUT is not set")
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(zone UTC)
else()
    set(zone "")
endif()
string(TIMESTAMP fields "%w;%m;%d;%H:%M:%S;%Y" ${zone})
list(GET fields 0 weekday)
list(GET fields 1 month)
list(GET fields 2 day)
list(GET fields 3 clock)
list(GET fields 4 year)
set(days Sun Mon Tue Wed Thu Fri Sat)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET days ${weekday} dayName)
math(EXPR monthIndex "${month} - 1")
list(GET months ${monthIndex} monthName)
math(EXPR day "${day}")
set(stamp "${dayName} ${monthName} ${day} ${clock} ${year}")

string(CONCAT source "// Made by buildstamp.cmake at build time.\n#include \"buildstamp.h\"\n\n"
                     "const char* buildStamp() {\n    return \"${stamp}\";\n}\n")
file(WRITE "${OUT}" "${source}")
