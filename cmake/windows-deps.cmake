# Dependencies of the Windows cross build: header-only libraries taken from the
# host's Debian packages (without exposing the host's system headers) and
# GoogleTest built from its Debian source package (which names its targets GTest::*).

set(MIRVAK_SHIM_INCLUDE ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${MIRVAK_SHIM_INCLUDE})
foreach(dir boost nlohmann fmt spdlog)
    if(NOT EXISTS ${MIRVAK_SHIM_INCLUDE}/${dir})
        file(CREATE_LINK /usr/include/${dir} ${MIRVAK_SHIM_INCLUDE}/${dir} SYMBOLIC)
    endif()
endforeach()

add_library(mirvak_host_headers INTERFACE)
target_include_directories(mirvak_host_headers SYSTEM INTERFACE ${MIRVAK_SHIM_INCLUDE})

add_library(Boost::headers ALIAS mirvak_host_headers)
add_library(nlohmann_json::nlohmann_json ALIAS mirvak_host_headers)

add_library(mirvak_fmt INTERFACE)
target_link_libraries(mirvak_fmt INTERFACE mirvak_host_headers)
target_compile_definitions(mirvak_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS mirvak_fmt)

add_library(mirvak_spdlog INTERFACE)
target_link_libraries(mirvak_spdlog INTERFACE mirvak_fmt)
target_compile_definitions(mirvak_spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
add_library(spdlog::spdlog ALIAS mirvak_spdlog)

if(MIRVAK_BUILD_TESTS)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# The brotli decoder of the asset table, compiled from the Debian source package of
# the host's libbrotli (scripts/fetch-brotli-source.sh unpacks it): Debian ships no
# MinGW build of the library.
file(GLOB MIRVAK_BROTLI_SOURCE_DIR LIST_DIRECTORIES true
     ${PROJECT_SOURCE_DIR}/.cache/third_party/brotli-*)
list(FILTER MIRVAK_BROTLI_SOURCE_DIR INCLUDE REGEX "/brotli-[^/]*$")
if(MIRVAK_BROTLI_SOURCE_DIR)
    list(SORT MIRVAK_BROTLI_SOURCE_DIR COMPARE NATURAL)
    list(GET MIRVAK_BROTLI_SOURCE_DIR -1 MIRVAK_BROTLI_SOURCE_DIR)
endif()
if(NOT MIRVAK_BROTLI_SOURCE_DIR OR NOT EXISTS ${MIRVAK_BROTLI_SOURCE_DIR}/c/dec/decode.c)
    message(FATAL_ERROR "No brotli sources in .cache/third_party: run scripts/install-deps.sh")
endif()
file(GLOB MIRVAK_BROTLI_DECODER_SOURCES
     ${MIRVAK_BROTLI_SOURCE_DIR}/c/common/*.c ${MIRVAK_BROTLI_SOURCE_DIR}/c/dec/*.c)
add_library(mirvak_brotli_decoder STATIC ${MIRVAK_BROTLI_DECODER_SOURCES})
target_include_directories(mirvak_brotli_decoder SYSTEM PUBLIC ${MIRVAK_BROTLI_SOURCE_DIR}/c/include)
