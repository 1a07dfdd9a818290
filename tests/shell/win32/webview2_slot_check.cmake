# The slot table must reject declarations in the wrong order. Compiles copies of
# the WebView2 declarations: untouched they must pass; with a pair of methods
# swapped, each case must fail naming the method that moved.
#   cmake -DCXX=<compiler> -DSOURCE_DIR=<src> -DWORK_DIR=<dir> -P webview2_slot_check.cmake
set(header_dir shell/win32/webview2)
set(flags -std=c++20 -fsyntax-only -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DUNICODE -D_UNICODE)

# Each case: two method names (each declared once, on one line) whose declarations
# trade places, and the message expected.
set(cases
    "PostWebMessageAsJson|PostWebMessageAsString|ICoreWebView2Vtbl::PostWebMessageAsJson is not at slot 32"
    "get_Bounds|put_Bounds|ICoreWebView2ControllerVtbl::get_Bounds is not at slot 5"
    "get_Cancel|put_Cancel|ICoreWebView2NavigationStartingEventArgsVtbl::get_Cancel is not at slot 7"
    "put_AreDevToolsEnabled|put_IsZoomControlEnabled|ICoreWebView2SettingsVtbl::put_AreDevToolsEnabled is not at slot 12")

file(READ ${SOURCE_DIR}/${header_dir}/com.hpp original)

function(compile name content result_var output_var)
    set(root ${WORK_DIR}/${name})
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root}/${header_dir})
    file(WRITE ${root}/${header_dir}/com.hpp "${content}")
    file(COPY ${SOURCE_DIR}/${header_dir}/slots.hpp DESTINATION ${root}/${header_dir})
    file(WRITE ${root}/check.cpp "#include \"${header_dir}/slots.hpp\"\n")
    execute_process(COMMAND ${CXX} ${flags} -I${root} ${root}/check.cpp
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(${result_var} ${code} PARENT_SCOPE)
    set(${output_var} "${out}" PARENT_SCOPE)
endfunction()

compile(untouched "${original}" code out)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "the untouched declarations do not compile:\n${out}")
endif()

set(index 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 first)
    list(GET parts 1 second)
    list(GET parts 2 expected)
    # The declaration lines: "...(STDMETHODCALLTYPE* <name>)(...".
    string(REGEX MATCH "[^\n]*\\* ${first}\\)[^\n]*" first_line "${original}")
    string(REGEX MATCH "[^\n]*\\* ${second}\\)[^\n]*" second_line "${original}")
    if(first_line STREQUAL "" OR second_line STREQUAL "")
        message(FATAL_ERROR "case ${first}/${second}: declaration not found on one line")
    endif()
    string(REPLACE "${first_line}" "@FIRST@" swapped "${original}")
    string(REPLACE "${second_line}" "${first_line}" swapped "${swapped}")
    string(REPLACE "@FIRST@" "${second_line}" swapped "${swapped}")
    compile(swapped-${index} "${swapped}" code out)
    if(code EQUAL 0)
        message(FATAL_ERROR "swapping ${first} and ${second} still compiles")
    endif()
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "swapping ${first} and ${second} failed without \"${expected}\":\n${out}")
    endif()
    message(STATUS "swapped ${first}/${second}: refused as expected")
    math(EXPR index "${index} + 1")
endforeach()
