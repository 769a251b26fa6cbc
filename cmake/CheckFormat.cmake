# Fails when a C++ file of the project differs from the checked-in .clang-format style.
file(GLOB_RECURSE files
    "${ROOT}/source/*.h" "${ROOT}/source/*.cpp"
    "${ROOT}/tests/*.h" "${ROOT}/tests/*.cpp"
    "${ROOT}/bench/*.h" "${ROOT}/bench/*.cpp"
    "${ROOT}/render/*.h" "${ROOT}/render/*.cpp"
    "${ROOT}/fuzz/*.h" "${ROOT}/fuzz/*.cpp")
execute_process(COMMAND clang-format --dry-run --Werror ${files}
    RESULT_VARIABLE rc ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Run clang-format -i on these files:\n${out}")
endif()
