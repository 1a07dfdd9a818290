# mirvak_add_asset_table(<target> <pages folder>): a static library holding
# embedded_assets() for the files below the folder, regenerated when they change.
# The generator target itself is defined in this folder's CMakeLists.txt; a cross
# build compiles it for the build machine here instead.
if(CMAKE_CROSSCOMPILING AND NOT TARGET mirvak-asset-table-host)
    find_program(MIRVAK_HOST_CXX NAMES c++ g++ REQUIRED)
    set(MIRVAK_ASSET_TABLE_GENERATOR ${CMAKE_BINARY_DIR}/host-tools/mirvak-asset-table
        CACHE INTERNAL "")
    add_custom_command(
        OUTPUT ${MIRVAK_ASSET_TABLE_GENERATOR}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host-tools
        COMMAND ${MIRVAK_HOST_CXX} -std=c++20 -O2 -I${PROJECT_SOURCE_DIR}/src
                ${PROJECT_SOURCE_DIR}/tools/asset-table/generate.cpp
                -o ${MIRVAK_ASSET_TABLE_GENERATOR} -lbrotlienc
        DEPENDS ${PROJECT_SOURCE_DIR}/tools/asset-table/generate.cpp
                ${PROJECT_SOURCE_DIR}/src/app/asset_table.hpp
        COMMENT "Building the asset-table generator for the build machine"
        VERBATIM)
    add_custom_target(mirvak-asset-table-host DEPENDS ${MIRVAK_ASSET_TABLE_GENERATOR})
endif()

function(mirvak_add_asset_table target pages_dir)
    file(GLOB_RECURSE pages CONFIGURE_DEPENDS ${pages_dir}/*)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
    if(CMAKE_CROSSCOMPILING)
        set(generator ${MIRVAK_ASSET_TABLE_GENERATOR})
        set(generator_depends mirvak-asset-table-host ${MIRVAK_ASSET_TABLE_GENERATOR})
    else()
        set(generator mirvak-asset-table)
        set(generator_depends mirvak-asset-table)
    endif()
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${generator} ${pages_dir} ${out}
        DEPENDS ${generator_depends} ${pages}
        COMMENT "Embedding pages from ${pages_dir}"
        VERBATIM)
    add_library(${target} STATIC ${out})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()
