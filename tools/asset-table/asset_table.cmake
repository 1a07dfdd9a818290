# mirvak_add_asset_table(<target> <pages folder>): a static library holding
# embedded_assets() for the files below the folder, regenerated when they change.
# The generator target itself is defined in this folder's CMakeLists.txt.
function(mirvak_add_asset_table target pages_dir)
    file(GLOB_RECURSE pages CONFIGURE_DEPENDS ${pages_dir}/*)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
    add_custom_command(
        OUTPUT ${out}
        COMMAND mirvak-asset-table ${pages_dir} ${out}
        DEPENDS mirvak-asset-table ${pages}
        COMMENT "Embedding pages from ${pages_dir}"
        VERBATIM)
    add_library(${target} STATIC ${out})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()
