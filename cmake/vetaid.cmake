# Helpers shared by the folders' CMakeLists.

# vetaid_test_code_options(TARGET...): how the Windows build compiles test
# code (the test programs, GoogleTest and the tests' own libraries):
#  - line tables only (-g1: backtraces still name file and line) instead of
#    the build type's full debug information, a quarter of what compiling a
#    test costs. The windows preset gives the library, components and tools
#    line tables only as well (its RelWithDebInfo flags: full debug
#    information is over a third of what compiling vetaid-cobol's sources at
#    -O2 costs); configured with -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g
#    -DNDEBUG" they get it back, and the tests still stay at -g1;
#  - -O1 instead of -O2: a test's own code only drives and checks, and -O2
#    costs it over half again of -O1's compile time. What the tests check
#    (vetaid.dll, the components, the tools, the libraries they link) keeps
#    the build type's optimisation; benchmarks too.
# The native Debug build (linux32-asan) is the one to step through: what
# the tests check at -Og, the tests' own code at -O0 (below).
function(vetaid_test_code_options)
  if(VETAID_NATIVE)
    # The native Debug build optimises what the tests check for debugging
    # (-Og, the linux32-asan preset): under ASan, -O0 code ran the suites and
    # the differential tests' native side at a third of the speed. The tests'
    # own code stays at -O0, where optimising would cost compile time only.
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
      foreach(t IN LISTS ARGN)
        target_compile_options(${t} PRIVATE -O0)
      endforeach()
    endif()
    return()
  endif()
  foreach(t IN LISTS ARGN)
    if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
      target_compile_options(${t} PRIVATE -g1)
    endif()
    if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
      target_compile_options(${t} PRIVATE -O1)
    endif()
  endforeach()
endfunction()

# vetaid_add_test(NAME src... [LIBS lib...] [ENV var=value...])
# One GoogleTest program, run by CTest as one test (under Wine in the Windows
# build, natively in the native build). Test programs find vetaid.dll and the
# components in the same bin/ directory.
function(vetaid_add_test name)
  cmake_parse_arguments(T "" "" "LIBS;ENV;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE gtest gtest_main vetaid_tree ${T_LIBS})
  if(NOT VETAID_NATIVE)
    target_link_libraries(${name} PRIVATE vetaid_testsupport)
    add_dependencies(${name} vetaid)
  endif()
  vetaid_test_code_options(${name})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# vetaid_add_units(): adds every sub-folder of the current folder that holds a
# CMakeLists.txt, in name order. components/, cli/, tests/, bench/ and fuzz/
# are made of such units; each decides itself what it builds in which build.
macro(vetaid_add_units)
  file(GLOB _units CONFIGURE_DEPENDS LIST_DIRECTORIES true
       RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _units)
  foreach(_unit IN LISTS _units)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_unit} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_unit}/CMakeLists.txt)
      add_subdirectory(${_unit})
    endif()
  endforeach()
endmacro()

# vetaid_unity_by_folder(TARGET...): compiles each folder's .cpp files of a
# target as one unit (CMake's unity build, one group per folder). The
# vetaid-cobol sources each parse the JSON library and instantiate much of
# the same of it, test files GoogleTest; one unit per folder does that once,
# which cuts what a full build of them costs by a third to a half. A
# folder's files must then not define the same file-scope names; a file
# that needs to sets SKIP_UNITY_BUILD_INCLUSION. In a static library a
# program that needs one file of a folder then links the whole folder and
# needs what all of it refers to: only for libraries whose files go
# together (not app/, whose jobs need the platform layer that html_test
# does without). VETAID_UNITY=OFF compiles every file on its own (shorter
# rebuilds after a change to one).
option(VETAID_UNITY "Compile the larger targets' sources one unit per folder" ON)
function(vetaid_unity_by_folder)
  if(NOT VETAID_UNITY)
    return()
  endif()
  foreach(t IN LISTS ARGN)
    get_target_property(sources ${t} SOURCES)
    foreach(s IN LISTS sources)
      if(s MATCHES "\\.cpp$")
        get_filename_component(folder "${s}" DIRECTORY)
        if(IS_ABSOLUTE "${folder}")
          file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${folder})
        endif()
        set_property(SOURCE ${s} PROPERTY UNITY_GROUP "${t}/${folder}")
      endif()
    endforeach()
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endforeach()
endfunction()
