# zrq_add_build_stamp(TARGET SOURCE_ROOT dir FOLDERS folder...)
# Gives TARGET the generated source of buildStamp(). The stamp is made anew in every build in
# which the source files under the FOLDERS of SOURCE_ROOT, SOURCE_DATE_EPOCH or the build's
# options changed; a build that changes none of them keeps it, and nothing is recompiled for it.
# The check runs at every build (it only reads files), so it needs no dependency on the sources
# and a build folder inside them cannot make a cycle.
set(ZRQ_BUILDSTAMP_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/buildstamp.cmake)

function(zrq_add_build_stamp target)
    cmake_parse_arguments(ARG "" "SOURCE_ROOT" "FOLDERS" ${ARGN})
    set(out ${CMAKE_CURRENT_BINARY_DIR}/buildstamp/buildstamp.cpp)
    # The options that make another program from the same sources; hashed, as the cache may hold
    # a secret (the analytics token).
    string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
    set(options "${CMAKE_CXX_COMPILER}|${CMAKE_CXX_COMPILER_VERSION}|${CMAKE_BUILD_TYPE}")
    string(APPEND options "|${CMAKE_CXX_FLAGS}|${CMAKE_CXX_FLAGS_${type}}")
    string(APPEND options "|${CMAKE_EXE_LINKER_FLAGS}|${CMAKE_SHARED_LINKER_FLAGS}")
    get_cmake_property(cached CACHE_VARIABLES)
    list(SORT cached)
    foreach(name IN LISTS cached)
        if(name MATCHES "^ZRQ?_")
            string(APPEND options "|${name}=${${name}}")
        endif()
    endforeach()
    string(SHA256 optionsHash "${options}")
    string(REPLACE ";" "|" folders "${ARG_FOLDERS}")
    add_custom_target(${target}_buildstamp
        COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DSOURCE_ROOT=${ARG_SOURCE_ROOT}
            -DFOLDERS=${folders} -DOPTIONS=${optionsHash} -P ${ZRQ_BUILDSTAMP_SCRIPT}
        BYPRODUCTS ${out}
        COMMENT "Build stamp"
        VERBATIM)
    target_sources(${target} PRIVATE ${out})
    add_dependencies(${target} ${target}_buildstamp)
endfunction()
